// Property removal on a file system with no space left: the write fails, the failure says that
// the disk is full, and neither the original nor the output path is touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/file_util.h"
#include "parser/strip/strip.h"
#include "testing/docx_builder.h"
#include "testing/pdf_builder.h"
#include "testing/small_tmpfs.h"
#include "testing/zip_builder.h"

namespace veltrane::parser::strip {
namespace {

namespace t = veltrane::testing;

void WritePdf(const std::string& path) {
  t::PdfBuilder b;
  b.AddPage(t::TextContent({"Bid text"}));
  b.SetInfo({{"/Title", "(Secret Title)"}, {"/Author", "(Zhang San)"}});
  b.Write(path);
}

void WriteDocx(const std::string& path) { t::WriteZip(path, t::DocxParts()); }

TEST(StripFullDiskTest, AFailedWriteLeavesTheOriginalAndReportsTheFailure) {
  struct Case {
    const char* name;
    void (*make)(const std::string&);
    bool overwrite;
  };
  // Both document types run in place and into a copy, since the two modes risk different files:
  // the input itself, or a half-written output.
  const Case cases[] = {
      {"bid.pdf", WritePdf, true},
      {"bid.pdf", WritePdf, false},
      {"bid.docx", WriteDocx, true},
      {"bid.docx", WriteDocx, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.overwrite ? " overwrite" : " copy"));
    // Built inside the loop, so a case starts on its own file system of 256 KiB and not on one
    // already filled.
    veltrane::testing::SmallTmpfs fs(256 * 1024);
    VELTRANE_SKIP_UNLESS_MOUNTED(fs);
    const std::string in = fs.path() + "/" + c.name;
    const std::string out = c.overwrite ? in : fs.path() + "/cleaned_" + c.name;
    c.make(in);
    const std::string before = *common::ReadFile(in);
    // This has to follow the building of the input, which needs room itself, and the read that
    // keeps its bytes for comparison.
    fs.Fill();

    auto got = StripFile(in, out, DefaultStripOptions());
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find("磁盘空间不足"), std::string::npos) << got.error().message();
    EXPECT_EQ(common::ReadFile(in).value_or(""), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fs.path())) names.push_back(e.path().filename());
    // Directory order is unspecified. After sorting, ".ballast" comes first because a dot sorts
    // before letters.
    std::sort(names.begin(), names.end());
    // The exact list rules out a partial output as well as a temporary file left behind.
    EXPECT_EQ(names, (std::vector<std::string>{".ballast", c.name}));
  }
}

}  // namespace
}  // namespace veltrane::parser::strip
