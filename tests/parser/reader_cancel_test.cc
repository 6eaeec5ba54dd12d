// A parse that was given up ends at the reader's next look at its token, for the DOCX and XLSX
// readers as for the PDF and TXT ones: a stop never waits for a large file to be read through.
#include <gtest/gtest.h>

#include "parser/docx_parser.h"
#include "parser/xlsx_parser.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

using testing::ScratchDir;

// A token that says "given up" from its `yes_from`-th question on, and counts the questions
// asked after that.
struct Token {
  int yes_from = 1;
  int asked = 0;
  int asked_after_yes = 0;
  CancelCheck Check() {
    return [this] {
      if (++asked > yes_from) ++asked_after_yes;
      return asked >= yes_from;
    };
  }
};

// About 8 MB of main part: some 40,000 paragraphs with pictures behind them.
std::string LargeDocx(const ScratchDir& dir) {
  std::string body;
  for (int i = 0; i < 40000; ++i) body += testing::PlainParagraph("第" + std::to_string(i) + "段 投标人承诺按期交货并提供售后服务。");
  testing::DocxPackage parts;
  parts.body = body;
  for (int i = 0; i < 5; ++i) parts.media.push_back(std::string(200000, static_cast<char>('a' + i)));
  testing::WriteDocxPackage(dir.File("large.docx"), parts);
  return dir.File("large.docx");
}

std::string LargeXlsx(const ScratchDir& dir) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 30000; ++i) rows.push_back({"项目" + std::to_string(i), "台", std::to_string(i * 3), "说明文字"});
  testing::WriteZip(dir.File("large.xlsx"), testing::XlsxWorkbook("报价", rows));
  return dir.File("large.xlsx");
}

TEST(ReaderCancelTest, AGivenUpParseEndsAtTheNextLook) {
  ScratchDir dir;
  const std::string docx = LargeDocx(dir);
  const std::string xlsx = LargeXlsx(dir);
  struct Case {
    const char* what;
    std::string path;
    int yes_from;  // 1: given up before the reading began; later: while it runs
  };
  const Case cases[] = {
      {"docx given up before", docx, 1},
      {"docx given up while reading", docx, 3},
      {"xlsx given up before", xlsx, 1},
      {"xlsx given up while reading", xlsx, 3},
  };
  for (const Case& c : cases) {
    Token token{c.yes_from};
    ParseOptions options{true, true, 0, 0};
    options.Cancelled = token.Check();
    auto doc = c.path == docx ? NewDocxParser(options, common::SystemClock()).ParseWithOptions(c.path, options)
                              : NewXLSXParser(common::SystemClock()).ParseWithOptions(c.path, options);
    ASSERT_FALSE(doc) << c.what;
    EXPECT_TRUE(doc.error().Is(common::ErrorCode::kCancelled)) << c.what << ": " << doc.error().message();
    EXPECT_EQ(token.asked_after_yes, 0) << c.what;
  }

  // Not given up: the same files read whole, asking along the way.
  for (const std::string& path : {docx, xlsx}) {
    Token never{1 << 30};
    ParseOptions options{true, true, 0, 0};
    options.Cancelled = never.Check();
    auto doc = path == docx ? NewDocxParser(options, common::SystemClock()).ParseWithOptions(path, options)
                            : NewXLSXParser(common::SystemClock()).ParseWithOptions(path, options);
    ASSERT_OK(doc) << path;
    EXPECT_GT(never.asked, 3) << path;
  }
}

}  // namespace
}  // namespace veltrane::parser
