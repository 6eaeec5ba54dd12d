// PDFs written by LibreOffice from text we know: what the reader gives back must be that text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/utf8.h"
#include "parser/pdf/pdf_parser.h"
#include "testing/commands.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/text.h"

namespace veltrane::parser {
namespace {

namespace t = veltrane::testing;

// Four sentences taken in turn make 100 lines, each sentence 25 times. The repetition is there to
// carry the PDF past one page, because the first test expects at least two.
std::string ChineseText() {
  const char* sentences[] = {
      "第一章 总则：本项目采用公开招标方式，投标人应当具备相应资质。",
      "第二章 技术要求：设备应满足国家标准，质保期不少于三年。",
      "投标报价应包含运输、安装、调试及培训等全部费用（人民币）。",
      "评标委员会依据评分细则对各投标文件进行综合评审并推荐中标候选人。",
  };
  std::string s;
  for (int i = 0; i < 100; ++i) s += std::string(sentences[i % 4]) + "\n";
  return s;
}

// Figures and Latin words inside Chinese lines, as bids write sums, dates and models.
const std::vector<std::string> kFigureLines = {
    "工期90日历天，投标报价22万元，投标日期2024年8月26日。",
    "设备型号LD-120W共120套，质保3年。",
    "Lamp model LD-120W, 120 units in total.",
};

std::string LatinText() {
  const char* sentences[] = {
      "Section 1. The bidder shall submit the offer before the closing date.",
      "Section 2. Equipment must comply with the national standards listed below.",
      "Prices include delivery, installation, testing and training (EUR 12,500.00).",
      "The evaluation committee scores each bid and recommends the winning bidder.",
  };
  std::string s;
  for (int i = 0; i < 80; ++i) s += std::string(sentences[i % 4]) + "\n";
  return s;
}

class PdfLibreOfficeTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the slow conversion is paid for a single time and the tests share
  // its PDFs. Without soffice it returns early and dir_ stays null, which is the sign SetUp skips
  // on.
  static void SetUpTestSuite() {
    if (!t::HaveCommand("soffice")) return;
    dir_ = std::make_unique<t::ScratchDir>();
    ASSERT_TRUE(common::WriteFile(dir_->File("chinese.txt"), ChineseText()));
    ASSERT_TRUE(common::WriteFile(dir_->File("latin.txt"), LatinText()));
    std::string figures;
    for (const std::string& line : kFigureLines) figures += line + "\n";
    ASSERT_TRUE(common::WriteFile(dir_->File("figures.txt"), figures));
    int status = -1;
    // No output directory is given, so the PDFs land in the current directory; hence the cd. The
    // profile inside the scratch directory keeps this run apart from the user's own LibreOffice
    // settings. SetUp then judges the conversion by whether the PDFs are there.
    t::RunCommand("cd '" + dir_->path() + "' && soffice -env:UserInstallation=file://" + dir_->path() +
                      "/profile --headless --convert-to pdf chinese.txt latin.txt figures.txt",
                  &status);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // A failed assertion here keeps the test body from running, so a conversion that gave no PDF
  // shows up as a missing file and not as a reader error.
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_TRUE(common::PathExists(dir_->File("chinese.pdf")));
    ASSERT_TRUE(common::PathExists(dir_->File("latin.pdf")));
    ASSERT_TRUE(common::PathExists(dir_->File("figures.pdf")));
  }

  static std::unique_ptr<t::ScratchDir> dir_;
};

std::unique_ptr<t::ScratchDir> PdfLibreOfficeTest::dir_;

TEST_F(PdfLibreOfficeTest, TextEqualsTheSourceUpToWhiteSpace) {
  struct Case {
    const char* file;
    std::string source;
  };
  for (const Case& c : {Case{"chinese.pdf", ChineseText()}, Case{"latin.pdf", LatinText()}}) {
    auto doc = PDFParser(ParseOptions{true, true, 0, 0}, common::SystemClock()).Parse(dir_->File(c.file));
    ASSERT_OK(doc) << c.file;
    // Layout may wrap a long source line, so line breaks in the PDF need not match those typed.
    // With white space dropped from both sides, a character that is lost, doubled or out of order
    // still fails.
    EXPECT_EQ(t::WithoutSpace(doc->Content), t::WithoutSpace(c.source)) << c.file;
    EXPECT_GE(doc->Metadata.PageCount, 2) << c.file;
    EXPECT_EQ(static_cast<std::int64_t>(doc->Pages.size()), doc->Metadata.PageCount);
    EXPECT_EQ(doc->Metadata.WordCount, countWords(doc->Content));
    // The writer's own properties come through the information dictionary.
    EXPECT_TRUE(doc->Metadata.Producer.starts_with("LibreOffice")) << doc->Metadata.Producer;
    EXPECT_FALSE(doc->Metadata.CreateTime.IsZero());
    EXPECT_TRUE(doc->Images.empty());
  }
}

TEST_F(PdfLibreOfficeTest, ChineseWordsAreCountedPerCharacter) {
  auto doc = PDFParser(ParseOptions{false, true, 0, 0}, common::SystemClock()).Parse(dir_->File("chinese.pdf"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(countWordsWithStats(doc->Content).ChineseChars, countWordsWithStats(ChineseText()).ChineseChars);
  // The Chinese source has no Latin words or figures that a wrapped line could split, so its count
  // can be compared without stripping white space.
  EXPECT_EQ(doc->Metadata.WordCount, countWords(ChineseText()));
}

// The writer sets figures and Latin words apart from the Chinese around them; the gap is
// spacing, and the text reads as it was typed, so that it matches the same text from a DOCX.
TEST_F(PdfLibreOfficeTest, FiguresInChineseLinesGetNoBlanksOfTheirOwn) {
  auto doc = PDFParser(ParseOptions{false, false, 0, 0}, common::SystemClock()).Parse(dir_->File("figures.pdf"));
  ASSERT_TRUE(doc);
  std::string expected;
  // The source file ends in a newline, but the content is expected without one, so newlines go
  // only between lines.
  for (const std::string& line : kFigureLines) expected += (expected.empty() ? "" : "\n") + line;
  // Exact comparison, unlike the first test: a blank put around the 90 in 工期90日历天 must fail, and
  // the blanks typed in the Latin line must survive.
  EXPECT_EQ(doc->Content, expected);
}

}  // namespace
}  // namespace veltrane::parser
