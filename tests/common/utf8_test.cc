/*
 * Pins how UTF-8 text is decoded, repaired, trimmed and split. A byte that belongs to no valid
 * sequence becomes one U+FFFD of its own, and decoding, counting and repair are held to that same
 * rule. The white-space cases reach beyond ASCII.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace veltrane::common {
namespace {

TEST(Utf8Test, DecodesInvalidBytesOneReplacementEach) {
  struct Case {
    std::string input;
    std::u32string expected;
  };
  const Case cases[] = {
      {"", U""},
      {"abc", U"abc"},
      {"中文", U"中文"},
      {"\xff", U"\uFFFD"},
      {"a\xe4\xb8", U"a\uFFFD\uFFFD"},          // truncated three-byte sequence
      {"\xc0\xaf", U"\uFFFD\uFFFD"},             // overlong "/"
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},   // surrogate D800
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", U"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeUtf8(c.input), c.expected) << c.input;
    // The count must match the decoded length for broken input too: the letter a with two stray
    // bytes after it counts as 3.
    EXPECT_EQ(RuneCount(c.input), c.expected.size()) << c.input;
  }
}

TEST(Utf8Test, ValidityAndRepair) {
  EXPECT_TRUE(IsValidUtf8("中文 abc"));
  EXPECT_FALSE(IsValidUtf8("a\xe4\xb8"));
  EXPECT_EQ(ToValidUtf8("a\xe4\xb8z"), "a\uFFFD\uFFFDz");
  EXPECT_EQ(ToValidUtf8("ok"), "ok");
  EXPECT_EQ(EncodeUtf8(U"a\U0001F600"), "a\xf0\x9f\x98\x80");
  std::string s;
  // A surrogate has no UTF-8 form, so the replacement character is appended in its place.
  AppendUtf8(s, 0xD800);
  EXPECT_EQ(s, "\uFFFD");
}

TEST(Utf8Test, WhiteSpaceIsTheUnicodeSet) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<int>(r);
  }
  // U+200B, U+FEFF and U+180E show nothing on screen, yet lack the Unicode White_Space property.
  for (char32_t r : {U'a', U'\u200B', U'\uFEFF', U'\u0000', U'\u180E'}) {
    EXPECT_FALSE(IsSpace(r)) << static_cast<int>(r);
  }
}

TEST(Utf8Test, TrimFieldsAndBlank) {
  EXPECT_EQ(TrimSpace("\u3000 a b\t\r\n"), "a b");
  EXPECT_EQ(TrimSpace(" \u3000 "), "");
  // Trimming does not repair: the invalid byte is kept as it came.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(Fields(" a  b\u3000c "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(IsBlank("\u3000\r\t"));
  EXPECT_FALSE(IsBlank("\uFEFF"));  // a lone byte-order mark is not blank
}

}  // namespace
}  // namespace veltrane::common
