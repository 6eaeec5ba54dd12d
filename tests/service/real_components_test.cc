// LibreOffice and Chromium themselves. They are part of the product's install; when one is
// missing these tests fail and say so rather than pass without running.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/temp_dir.h"
#include "document/paragraph.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/html_converter.h"
#include "fake_tools.h"
#include "test_support.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Runs the converter with the installed LibreOffice and Chromium and checks the files they write:
// a legacy DOC turned into DOCX and then a preview page, a broken source, two previews at once,
// and HTML printed to PDF. The fixture points the temporary folder, the scratch root and the user
// configuration at subfolders of one test folder. That lets ExpectNothingLeft, called at the end
// of each test, find stray files there and recognise stray processes by that folder's path.
constexpr const char* kInstallHint = " is not installed: run scripts/install-deps (scripts/packages/service.txt)";

class RealComponentsTest : public ::testing::Test {
 protected:
  RealComponentsTest() : tmp_override_(tmp_ / "sys tmp") {
    fs::create_directories(tmp_ / "sys tmp");
    fs::create_directories(tmp_ / "proj");
    // As in the program: our own scratch folder apart from the system's temporary folder, and a
    // user configuration folder that nothing of a conversion may write into.
    fs::create_directories(tmp_ / "scratch");
    // This and the environment variable below hold for the whole process, so the destructor has to
    // undo both.
    common::SystemEnv().SetScratchRoot(tmp_ / "scratch");
    fs::create_directories(tmp_ / "user config");
    // Copied into a string because the setenv that follows may invalidate the pointer. An empty
    // optional means the variable was not set, and the destructor then unsets it rather than
    // leaving it blank.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
    ::setenv("XDG_CONFIG_HOME", (tmp_ / "user config").c_str(), 1);
  }
  ~RealComponentsTest() override {
    common::SystemEnv().SetScratchRoot("");
    if (old_config_home_) {
      ::setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  // Nothing in the system's temporary folder or the user's configuration folder, and no process
  // whose command line names the test's folder (every profile and page lies there).
  void ExpectNothingLeft() {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      // Process folders in /proc have purely numeric names; the test's own process is left out.
      if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
      std::string cmdline = ReadText(e.path().string() + "/cmdline");
      if (cmdline.find(tmp_.path()) == std::string::npos) continue;
      const std::string stat = ReadText(e.path().string() + "/stat");
      // The command name stands in parentheses and may itself hold blanks or parentheses, so the
      // last one is sought and the state letter read two characters on: in "123 (a) b) Z 1" that
      // is Z. Z marks a process that has ended and only waits to be reaped, so it does not count
      // as running.
      const std::size_t close = stat.rfind(')');
      if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z')
        ADD_FAILURE() << "process " << name << " still runs: " << cmdline.c_str();
    }
    // Comes before the folders are listed, so that removals still pending are not reported as left
    // behind.
    removals_->Drain();
    for (const char* folder : {"sys tmp", "user config"})
      for (const auto& e : fs::directory_iterator(tmp_ / folder)) ADD_FAILURE() << "left behind: " << e.path();
  }
  // Must stay ahead of tmp_override_, which is built from its path.
  ScratchDir tmp_{"real"};
  TempDirOverride tmp_override_;
  std::shared_ptr<DelayedRemover> removals_ = std::make_shared<DelayedRemover>(common::SystemEnv());
  std::optional<std::string> old_config_home_;
};

TEST_F(RealComponentsTest, LegacyDocIsConvertedAndPreviewed) {
  HtmlConverter conv(common::SystemEnv(), removals_);
  ASSERT_TRUE(conv.IsAvailable()) << "LibreOffice (soffice)" << kInstallHint;
  // A name with a blank and non-ASCII letters goes the private-copy way.
  const std::string doc = tmp_ / "投标 文件/old.doc";
  fs::create_directories(fs::path(doc).parent_path());
  fs::copy_file(TestData("fixup_sample.doc"), doc);
  auto docx = conv.ConvertToFormat(doc, tmp_ / "converted", "docx:MS Word 2007 XML", "h.docx");
  ASSERT_OK(docx);
  // A DOCX is a ZIP archive, and those begin with these two letters.
  EXPECT_EQ(ReadText(*docx).substr(0, 2), "PK");

  document::Document d;
  // The identifier also names the output: the page's pictures lie in "doc_real_assets" under the
  // project's html folder.
  d.ID = "doc_real";
  d.Content = ReadText(TestData("fixup_sample.txt"));
  // The paragraphs come from the sample's plain text, not from the converted file, so the tags
  // counted below show that the converter found these paragraphs in LibreOffice's page.
  const auto paragraphs = document::ParagraphParser("\n").ParseParagraphs(d).Paragraphs;
  auto html = conv.ConvertToHtml(*docx, d.ID, tmp_ / "proj", paragraphs);
  ASSERT_OK(html);
  const std::string page = ReadText(*html);
  EXPECT_NE(page.find("Tender Offer"), std::string::npos);
  // The page size is A4 in inches.
  EXPECT_NE(page.find("data-page-width=\"8.27in\" data-page-height=\"11.69in\""), std::string::npos);
  EXPECT_NE(page.find("<img src=\"doc_real_assets/"), std::string::npos);
  EXPECT_EQ(page.find("<font"), std::string::npos);
  std::size_t tagged = 0;
  for (const auto& p : paragraphs) tagged += CountOf(page, "data-paragraph-id=\"" + p.ID + "\"");
  EXPECT_EQ(tagged, paragraphs.size());
  std::size_t pictures = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp_ / "proj/html/doc_real_assets")) ++pictures;
  EXPECT_EQ(pictures, 1u);
  ExpectNothingLeft();
}

TEST_F(RealComponentsTest, SourceThatCannotBeLoadedFailsOnTheOutputCheck) {
  HtmlConverter conv(common::SystemEnv(), removals_);
  ASSERT_TRUE(conv.IsAvailable()) << "LibreOffice (soffice)" << kInstallHint;
  // LibreOffice exits 0 here ("source file could not be loaded"): no retry, and nothing left.
  WriteText(tmp_ / "bad.docx", std::string("PK\3\4garbage-not-a-zip"));
  auto r = conv.ConvertToHtml(tmp_ / "bad.docx", "doc_bad", tmp_ / "proj", {});
  ASSERT_FALSE(r);
  // The message names the file that was expected and lists the output folder; the empty brackets
  // mean LibreOffice wrote nothing at all.
  EXPECT_EQ(r.error().message(), "LibreOffice未生成输出文件: 期望 doc_bad.html, 目录内容: []");
  EXPECT_FALSE(Exists(tmp_ / "proj/html/doc_bad.html"));
  ExpectNothingLeft();
}

// Two previews at once, each LibreOffice with a profile of its own: both pages are made.
TEST_F(RealComponentsTest, TwoPreviewsConvertAtOnce) {
  // One converter serves both threads, so this also covers simultaneous calls on the same object.
  HtmlConverter conv(common::SystemEnv(), removals_);
  ASSERT_TRUE(conv.IsAvailable()) << "LibreOffice (soffice)" << kInstallHint;
  const std::string fixtures = std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/";
  // Both start out as failures, so a result that is not assigned cannot pass for a page.
  common::Result<std::string> a = common::Fail(""), b = common::Fail("");
  {
    // The inner block matters: a jthread joins when it is destroyed, so both conversions have
    // ended before a and b are read.
    std::jthread ta([&] { a = conv.ConvertToHtml(fixtures + "libreoffice.docx", "doc_a", tmp_ / "proj", {}); });
    std::jthread tb([&] { b = conv.ConvertToHtml(fixtures + "python-docx.docx", "doc_b", tmp_ / "proj", {}); });
  }
  ASSERT_OK(a);
  ASSERT_OK(b);
  for (const std::string& page : {*a, *b}) EXPECT_NE(ReadText(page).find("<body"), std::string::npos) << page;
  EXPECT_NE(*a, *b);
  ExpectNothingLeft();
}

TEST_F(RealComponentsTest, ChromiumPrintsAPage) {
  // Looked up first, so a missing browser fails with the install hint and not as a conversion
  // error.
  const std::string browser = detectChromiumPath();
  ASSERT_FALSE(browser.empty()) << "Chromium" << kInstallHint;
  WriteText(tmp_ / "r/report.html", "<html><meta charset=\"utf-8\"><body><h1>相似度报告</h1><p>Report</p></body></html>");
  HtmlConverter conv(common::SystemEnv(), removals_, "", {}, browser);
  auto pdf = conv.ConvertToPdf(tmp_ / "r/report.html", tmp_ / "r");
  ASSERT_OK(pdf);
  // The PDF takes the source's name with the extension changed, in the output folder given.
  EXPECT_EQ(*pdf, tmp_ / "r/report.pdf");
  EXPECT_EQ(ReadText(*pdf).substr(0, 5), "%PDF-");
  ExpectNothingLeft();
}

TEST_F(RealComponentsTest, LibreOfficePrintsWhenNoBrowserIsFound) {
  // The path found here is handed to the converter below, so the program checked for is the one
  // that prints.
  const std::string soffice = detectLibreOfficePath();
  ASSERT_FALSE(soffice.empty()) << "LibreOffice (soffice)" << kInstallHint;
  WriteText(tmp_ / "r/report.html", "<html><meta charset=\"utf-8\"><body><h1>相似度报告</h1></body></html>");
  HtmlConverter conv(common::SystemEnv(), removals_, soffice, {}, "");
  auto pdf = conv.ConvertToPdf(tmp_ / "r/report.html", tmp_ / "r");
  ASSERT_OK(pdf);
  // Only the signature is checked: it shows that a PDF was written, not how the page looks.
  EXPECT_EQ(ReadText(*pdf).substr(0, 5), "%PDF-");
  ExpectNothingLeft();
}

}  // namespace
}  // namespace veltrane::service
