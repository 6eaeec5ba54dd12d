// Files made by real writers from tests/fixtures/source_text.txt (see make_fixtures.sh).
#include <gtest/gtest.h>

#include "common/file_util.h"
#include "parser/docx_parser.h"
#include "parser/xlsx_parser.h"
#include "testing/result_matchers.h"

namespace veltrane::parser {
namespace {

std::string Fixture(const std::string& name) {
  return std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Empty pieces are kept, so blank paragraphs hold their place: "a\n\nb\n" gives "a", "", "b", "".
// Even an empty string gives one piece, and a final line break adds an empty one at the end.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

TEST(RealWriterFixturesTest, DocxTextEqualsTheSourceParagraphByParagraph) {
  auto source = common::ReadFile(Fixture("source_text.txt"));
  ASSERT_TRUE(source.has_value());
  std::vector<std::string> want = Split(*source);
  if (!want.empty() && want.back().empty()) want.pop_back();  // the file's final line break
  for (const char* name : {"python-docx.docx", "libreoffice.docx"}) {
    auto doc = NewDocxParser({true, true, 0, 0}, common::SystemClock()).Parse(Fixture(name));
    ASSERT_OK(doc) << name;
    std::vector<std::string> got = Split(doc->Content);
    // A fatal check, since the loop below indexes got by the positions of want and would run past
    // its end if paragraphs were lost.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << name << " paragraph " << i + 1;
    // The count takes in blank paragraphs as well, because Split keeps them in want.
    EXPECT_EQ(doc->Metadata.ParagraphCount, static_cast<std::int64_t>(want.size())) << name;
    EXPECT_EQ(doc->Metadata.PageCount, 1) << name;
  }
}

TEST(RealWriterFixturesTest, DocxProperties) {
  auto py = NewDocxParser({true, true, 0, 0}, common::SystemClock()).Parse(Fixture("python-docx.docx"));
  ASSERT_TRUE(py.has_value());
  const auto& m = py->Metadata;
  EXPECT_EQ(m.Title, "道路照明改造投标文件");
  EXPECT_EQ(m.Author, "测试作者");
  EXPECT_EQ(m.LastModifiedBy, "审核人");
  EXPECT_EQ(m.Revision, "3");
  EXPECT_EQ(m.CreateTime.FormatRFC3339(), "2024-03-05T08:00:00Z");
  EXPECT_EQ(m.ModifyTime.FormatRFC3339(), "2024-03-06T09:30:00Z");
  EXPECT_EQ(m.Template, "Normal.dotm");  // from python-docx's built-in template
  EXPECT_FALSE(m.RsidRoot.empty());
  // Rsids is optional, so its presence must be established before it is dereferenced. The image
  // count below is fatal for the same reason: Images[0] needs an element.
  ASSERT_TRUE(m.Rsids.has_value());
  EXPECT_FALSE(m.Rsids->empty());
  ASSERT_EQ(py->Images.size(), 1u);
  EXPECT_EQ(py->Images[0].Format, "png");
  // Data holds the image's own bytes, which open with the PNG signature, so the format is
  // confirmed by content as well as by its label.
  EXPECT_TRUE(py->Images[0].Data.starts_with("\x89PNG"));

  auto lo = NewDocxParser({true, true, 0, 0}, common::SystemClock()).Parse(Fixture("libreoffice.docx"));
  ASSERT_TRUE(lo.has_value());
  EXPECT_EQ(lo->Metadata.Title, "libreoffice");  // no title property: the file name
  // Only the prefix is compared, so fixtures made again with another release of the writer still
  // pass.
  EXPECT_TRUE(lo->Metadata.Application.starts_with("LibreOffice/")) << lo->Metadata.Application;
  EXPECT_TRUE(lo->Images.empty());
}

TEST(RealWriterFixturesTest, XlsxContent) {
  // The expected content puts a bracketed heading before each block and then one cell per line,
  // row by row: the first data row of openpyxl.xlsx becomes "1", "LED路灯", "120", "1580.5", "TRUE".
  // Its two headings go with a page count of 2. An absent title stays empty here, whereas the DOCX
  // reader falls back to the file name.
  struct Case {
    const char* name;
    std::string content;
    std::int64_t pages;
    std::string title, author;
  };
  const Case cases[] = {
      {"openpyxl.xlsx",
       "【报价清单】\n序号\n名称\n数量\n单价\n含税\n1\nLED路灯\n120\n1580.5\nTRUE\n2\n灯杆 "
       "8m\n120\n2300\nFALSE\n合计\n"
       "【说明】\n报价有效期 90 天",
       2, "报价表", "测试作者"},
      {"libreoffice.xlsx", "【libreoffice】\n项目\n金额\n照明\n1234.5\n“引号”\n7", 1, "", ""},
  };
  for (const auto& c : cases) {
    auto doc = NewXLSXParser(common::SystemClock()).Parse(Fixture(c.name));
    ASSERT_OK(doc) << c.name;
    EXPECT_EQ(doc->Content, c.content) << c.name;
    EXPECT_EQ(doc->Metadata.PageCount, c.pages) << c.name;
    EXPECT_EQ(doc->Metadata.Title, c.title) << c.name;
    EXPECT_EQ(doc->Metadata.Author, c.author) << c.name;
  }
}

}  // namespace
}  // namespace veltrane::parser
