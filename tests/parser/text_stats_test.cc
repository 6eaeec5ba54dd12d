#include "parser/text_stats.h"

#include <gtest/gtest.h>

#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

TEST(CleanTextTest, CollapsesRunsOfBlankLines) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a\n\n\n\nb", "a\n\nb"},
      {"\n\na", "\na"},
      {"a\n", "a\n"},
      {"a\n \t\n\u3000\nb", "a\n \t\nb"},  // the first blank line of a run stays as it was
      {"  x  \n\n", "  x  \n"},            // kept lines keep their white space
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanText(c.in), c.want) << c.in;
    std::string in_place = c.in;
    cleanTextInPlace(in_place);
    EXPECT_EQ(in_place, c.want) << c.in;
  }
}

TEST(CountWordsWithStatsTest, Table) {
  struct Case {
    std::string text;
    TextStats want;  // words, no space, with space, paragraphs, non-Chinese, Chinese
  };
  const Case cases[] = {
      {"Hello, 世界 abc_1", {4, 13, 15, 1, 2, 2}},
      {"\u201C中文\u201D", {2, 4, 4, 1, 0, 2}},  // curved double quotes are neither
      {"a\u2014b", {3, 3, 3, 1, 2, 1}},          // the em dash is a Chinese character
      {"x\u3000y", {3, 2, 3, 1, 2, 1}},          // ideographic space: Chinese, but white space
      {"a\n \nb\r\n", {2, 2, 3, 2, 2, 0}},       // CR and LF are not counted with white space
      {"caf\u00E9s", {2, 5, 5, 1, 2, 0}},        // accented letters separate words
      {"\xE4\xB8", {0, 2, 2, 1, 0, 0}},          // each invalid byte is one U+FFFD
      {"\xED\xA0\x80\xE0\x9F\xBF", {0, 6, 6, 1, 0, 0}},  // surrogates and overlong forms too
      {"中，a\uE000", {3, 4, 4, 1, 1, 2}},               // the full-width comma is Chinese
      {"\uFEFF\u200Bab", {1, 2, 4, 1, 1, 0}},  // BOM and zero-width space are white space here
      {"", {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TextStats got = countWordsWithStats(c.text);
    EXPECT_EQ(got.WordCount, c.want.WordCount) << c.text;
    EXPECT_EQ(got.CharCountNoSpace, c.want.CharCountNoSpace) << c.text;
    EXPECT_EQ(got.CharCountWithSpace, c.want.CharCountWithSpace) << c.text;
    EXPECT_EQ(got.ParagraphCount, c.want.ParagraphCount) << c.text;
    EXPECT_EQ(got.NonChineseWords, c.want.NonChineseWords) << c.text;
    EXPECT_EQ(got.ChineseChars, c.want.ChineseChars) << c.text;
    EXPECT_EQ(countWords(c.text), c.want.WordCount) << c.text;
  }
}

TEST(CountParagraphsTest, BlankLinesDoNotCount) {
  EXPECT_EQ(countParagraphs(""), 0);
  EXPECT_EQ(countParagraphs("a\n \n\tb"), 2);
  EXPECT_EQ(countParagraphs("\n\n"), 0);
  EXPECT_EQ(countParagraphs("a\r\nb\r\n"), 2);
}

TEST(CharClassTest, Boundaries) {
  for (char32_t r : {0x4E00, 0x9FFF, 0x3400, 0x20000, 0x2EBEF, 0xFF01, 0x3042, 0x30A2, 0xAC00,
                     0x2010, 0x206F, 0x3000, 0x2F00}) {
    EXPECT_TRUE(isChineseChar(r)) << std::hex << static_cast<unsigned>(r);
  }
  for (char32_t r : {0x201C, 0x201D, 0x4DC0, 0x2EBF0, 0x61, 0x00E9}) {
    EXPECT_FALSE(isChineseChar(r)) << std::hex << static_cast<unsigned>(r);
  }
  EXPECT_FALSE(isWhitespace(0x85));
  EXPECT_TRUE(isWhitespace(0x180E));
  EXPECT_TRUE(isWordChar('_'));
  EXPECT_FALSE(isWordChar('-'));
}

TEST(GetFileInfoTest, NameSizeAndError) {
  testing::ScratchDir dir;
  testing::WriteBytes(dir.File("a b.txt"), "12345");
  auto info = getFileInfo(dir.File("a b.txt"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Name, "a b.txt");
  EXPECT_EQ(info->Size, 5);
  auto missing = getFileInfo(dir.File("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "无法获取文件信息: stat " + dir.File("none") + ": no such file or directory");
}

}  // namespace
}  // namespace veltrane::parser
