// The stand-alone conversion of one file into preview HTML: each refusal and how far the run
// got, then a page written into a given output folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_tools.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/standalone_conversion.h"
#include "test_support.h"

namespace veltrane::service {
namespace {

using namespace testing;

// Runs the real ConvertStandalone while a script written into a scratch folder takes the place of
// soffice, so the tests need no installed LibreOffice. Member order matters here: tmp_ comes first
// because the temp dir override takes a path inside it, and destruction runs in reverse, so the
// scratch folder goes last.
class StandaloneConversionTest : public ::testing::Test {
 protected:
  StandaloneConversionTest() : tmp_override_(tmp_ / "sys tmp") { std::filesystem::create_directories(tmp_ / "sys tmp"); }
  // Drain runs in the destructor body, before any member is destroyed, so the scratch folder and
  // the override are still in place at that point.
  ~StandaloneConversionTest() override { removals_->Drain(); }

  // Writes the script anew on each call and returns its path, the same path a run must later
  // report as reached.libreOfficePath.
  std::string Fake() {
    const std::string path = tmp_ / "bin/soffice";
    WriteText(path, FakeSofficeScript(tmp_ / "argv.log", kWriteOutput), true);
    return path;
  }

  ScratchDir tmp_{"standalone"};
  TempDirOverride tmp_override_;
  std::shared_ptr<DelayedRemover> removals_ = std::make_shared<DelayedRemover>(common::SystemEnv());
};

TEST_F(StandaloneConversionTest, RefusalsSayHowFarTheRunGot) {
  WriteText(tmp_ / "a.txt", "正文\n");
  HtmlConverter none(common::SystemEnv(), removals_, "", FastTiming(), "");
  HtmlConverter fake(common::SystemEnv(), removals_, Fake(), FastTiming(), "");
  struct Case {
    const char* name;
    HtmlConverter* converter;
    StandaloneConversionRequest req;
    StandaloneConversionStep step;
    bool found;
  };
  // The `found` column fixes the order of the checks. A missing source and a bad id are refused
  // with no LibreOffice path recorded, although `fake` has one to give; the output folder fails
  // only after the path is known.
  const Case cases[] = {
      {"missing source", &fake, {.path = tmp_ / "missing.docx", .outputDir = "", .docID = ""}, StandaloneConversionStep::kMissingFile, false},
      {"path in the id", &fake, {.path = tmp_ / "a.txt", .outputDir = "", .docID = "../x"}, StandaloneConversionStep::kBadDocID, false},
      {"no LibreOffice", &none, {.path = tmp_ / "a.txt", .outputDir = "", .docID = ""}, StandaloneConversionStep::kUnavailable, false},
      {"output folder is a file", &fake, {.path = tmp_ / "a.txt", .outputDir = tmp_ / "a.txt", .docID = ""},
       StandaloneConversionStep::kOutputDir, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = ConvertStandalone(*c.converter, c.req, common::SystemEnv());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().step, c.step);
    EXPECT_EQ(!done.error().reached.libreOfficePath.empty(), c.found);
  }
}

TEST_F(StandaloneConversionTest, WritesThePageIntoTheGivenFolder) {
  WriteText(tmp_ / "a.txt", "正文\n");
  HtmlConverter fake(common::SystemEnv(), removals_, Fake(), FastTiming(), "");
  auto done = ConvertStandalone(fake, {.path = tmp_ / "a.txt", .outputDir = tmp_ / "out", .docID = "doc_1"}, common::SystemEnv());
  ASSERT_TRUE(done) << static_cast<int>(done.error().step);
  EXPECT_EQ(done->docID, "doc_1");
  // The page does not land in outputDir itself but in its html subfolder, named after docID: out
  // and doc_1 give out/html/doc_1.html.
  EXPECT_EQ(done->htmlPath, std::string(tmp_ / "out/html/doc_1.html"));
  ASSERT_TRUE(done->htmlSize);
  EXPECT_GT(*done->htmlSize, 0);
  EXPECT_EQ(done->reached.libreOfficePath, std::string(tmp_ / "bin/soffice"));
}

}  // namespace
}  // namespace veltrane::service
