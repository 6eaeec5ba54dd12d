/*
 * Tests for the tokenizer that normalises a text and cuts it into overlapping windows of n
 * characters. Normalising drops tabs and zero-width characters, trims blanks at the ends and folds
 * some Chinese punctuation to ASCII; a map leads from each kept character back to its index in the
 * input. Window positions refer to the normalised text, so finding a window in the input means
 * going through the map. Tables fix the rules, and random bytes check that text, map and windows
 * agree.
 */
#include "algorithm/ngram_tokenizer.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace veltrane::algorithm {
namespace {

using Windows = std::vector<std::pair<std::string, int>>;

// Copies each text into a string of its own, because the token list is often a temporary that is
// gone after the call.
Windows Collect(const TokenList& tokens) {
  Windows out;
  for (const Token& t : tokens) out.emplace_back(std::string(t.Text), t.Position);
  return out;
}

// A window starts at 0, step, 2 * step and so on as long as n characters remain: "abcdef" with n 3
// and step 2 gives starts 0 and 2, since one at 4 would need a seventh character. The filter drops
// a window only when each of its characters is a stop word, so "的是甲" stays.
TEST(NGramTokenizerTest, WindowsAndStopFilter) {
  struct Case {
    std::string text;
    int n;
    int step;
    bool filter_stop;
    Windows expected;
  };
  const Case cases[] = {
      {"abc", 3, 1, true, {{"abc", 0}}},
      {"ab", 3, 1, true, {}},
      {"abcd", 3, 1, true, {{"abc", 0}, {"bcd", 1}}},
      {"", 3, 1, true, {}},
      {"的是了", 3, 1, true, {}},
      {"的是了", 3, 1, false, {{"的是了", 0}}},
      {"的是甲", 3, 1, true, {{"的是甲", 0}}},
      // The stop-only window in the middle is dropped, so positions skip.
      {"甲的是了乙", 3, 1, true, {{"甲的是", 0}, {"是了乙", 2}}},
      {"abcdefg", 3, 2, true, {{"abc", 0}, {"cde", 2}, {"efg", 4}}},
      {"abcdef", 3, 2, true, {{"abc", 0}, {"cde", 2}}},
      {"甲乙", 1, 1, true, {{"甲", 0}, {"乙", 1}}},
      {"的甲", 1, 1, true, {{"甲", 1}}},
      // Spaces, line breaks and folded punctuation are part of the windows.
      {"甲 乙\n丙。", 2, 1, true, {{"甲 ", 0}, {" 乙", 1}, {"乙\n", 2}, {"\n丙", 3}, {"丙.", 4}}},
  };
  for (const auto& c : cases) {
    NGramTokenizer t = NewNGramTokenizer(c.n);
    t.SetStep(c.step);
    t.SetFilterStop(c.filter_stop);
    EXPECT_EQ(Collect(t.Tokenize(c.text)), c.expected) << c.text << " n=" << c.n;
    for (const Token& tok : t.Tokenize(c.text)) EXPECT_EQ(tok.Weight, 1.0);
  }
}

TEST(NGramTokenizerTest, SettingsDefaultsAndGuards) {
  EXPECT_EQ(NewNGramTokenizer(0).N, 3);
  EXPECT_EQ(NewNGramTokenizer(-2).N, 3);
  const NGramTokenizer five = NewNGramTokenizer(5);
  EXPECT_EQ(five.N, 5);
  EXPECT_EQ(five.Step, 1);
  EXPECT_TRUE(five.FilterStop);

  NGramTokenizer t = NewNGramTokenizer(3);
  t.SetStep(0);
  t.SetStep(-1);
  EXPECT_EQ(t.Step, 1);

  // Fields set directly to nonsense must not give empty windows or an endless scan.
  t.N = 0;
  t.Step = 0;
  EXPECT_EQ(Collect(t.Tokenize("abcd")), (Windows{{"abc", 0}, {"bcd", 1}}));
}

// Entry i of the map is the input index of the i-th kept character: from a, tab, b, space, c the
// tab goes, which gives 0, 2, 3, 4. One literal is split after a hex escape because the letter b
// would otherwise be read as another of its digits.
TEST(NGramTokenizerTest, NormalisationAndMap) {
  struct Case {
    std::string input;
    std::string text;
    std::vector<int> map;
  };
  const Case cases[] = {
      {"\t甲乙丙\r\n", "甲乙丙", {1, 2, 3}},
      {"a\tb c", "ab c", {0, 2, 3, 4}},
      {"（甲）", "(甲)", {0, 1, 2}},
      {"\u200B甲乙", "甲乙", {1, 2}},
      {"  甲", "甲", {2}},
      {"甲\u0085乙\u007F丙\u200C\u200D\uFEFF", "甲乙丙", {0, 2, 4}},
      // Each invalid byte is one character, re-encoded as U+FFFD.
      {"a\xE4\xB8" "b", "a\uFFFD\uFFFDb", {0, 1, 2, 3}},
      // Ideographic spaces are trimmed at the ends and kept inside.
      {"\u3000甲\u3000乙\u3000", "甲\u3000乙", {1, 2, 3}},
      {"\r\n\u00A0\u2028甲\n乙 \u205F", "甲\n乙", {4, 5, 6}},
      {"，。！？：；“”‘’（）【】《》", ",.!?:;\"\"''()[]<>",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // Nothing else folds: the enumeration comma, full-width letters and digits, case.
      {"、Ａ１aB", "、Ａ１aB", {0, 1, 2, 3, 4}},
      {"\x01\u200B\uFEFF\x1F", "", {}},
      {" \n\r\u3000", "", {}},
      {"", "", {}},
  };
  const NGramTokenizer t = NewNGramTokenizer(3);
  for (const auto& c : cases) {
    EXPECT_EQ(t.Preprocess(c.input), c.text) << c.input;
    const MappedText m = t.PreprocessWithMapping(c.input);
    EXPECT_EQ(m.Text, c.text) << c.input;
    EXPECT_EQ(m.Map, c.map) << c.input;
  }
}

// Without blanks, windows run across them and the map still points at the input's characters:
// the same words typed with or without blanks give the same windows.
TEST(NGramTokenizerTest, DroppedBlanksLeaveTheMapInTheInput) {
  struct Case {
    std::string input;
    std::string text;
    std::vector<int> map;
  };
  const Case cases[] = {
      {"安装 Debian 系统", "安装Debian系统", {0, 1, 3, 4, 5, 6, 7, 8, 10, 11}},
      {"工期\u300090\n日", "工期90日", {0, 1, 3, 4, 6}},
      {" \t甲  乙\r\n", "甲乙", {2, 5}},
      {" \n\u3000", "", {}},
  };
  NGramTokenizer t = NewNGramTokenizer(3);
  t.DropBlanks = true;
  for (const auto& c : cases) {
    const MappedText m = t.PreprocessWithMapping(c.input);
    EXPECT_EQ(m.Text, c.text) << c.input;
    EXPECT_EQ(m.Map, c.map) << c.input;
    EXPECT_EQ(t.Preprocess(c.input), c.text) << c.input;
  }
  EXPECT_EQ(Collect(t.Tokenize("安装 Debian 系统")), Collect(t.Tokenize("安装Debian系统")));
  EXPECT_EQ(Collect(t.Tokenize("安装 De")), (Windows{{"安装D", 0}, {"装De", 1}}));
}

TEST(NGramTokenizerTest, MappingPointsBackIntoTheInput) {
  const NGramTokenizer t = NewNGramTokenizer(3);
  const std::string input = "\t甲乙\u200B丙丁";
  // The window at position 1 covers map entries 1 to 3, input characters 2 to 5: that span takes
  // in the zero-width space at 3, which the window's text lacks.
  const MappedTokens mt = t.TokenizeWithMapping(input);
  EXPECT_EQ(Collect(mt.Tokens), (Windows{{"甲乙丙", 0}, {"乙丙丁", 1}}));
  EXPECT_EQ(mt.Map, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(Collect(mt.Tokens), Collect(t.Tokenize(input)));
}

TEST(NGramTokenizerTest, RuneOffsets) {
  EXPECT_EQ(BuildRuneOffsets(""), std::vector<int>{});
  // Offsets are in bytes, one for each character's start and none for the end: 甲 takes bytes 1 to
  // 3 and the invalid byte only its own.
  EXPECT_EQ(BuildRuneOffsets("a甲\xFF" "b"), (std::vector<int>{0, 1, 4, 5}));
}

TEST(NGramTokenizerTest, StopWordTable) {
  const std::u32string stops = U"的是了在和与或及等之于而以为被将把从到对向由因故但也就都要能会可应需须";
  ASSERT_EQ(stops.size(), 35u);
  for (char32_t c : stops) EXPECT_TRUE(IsStopWord(c)) << static_cast<int>(c);
  for (char32_t c : {U'甲', U'a', U' ', U'，'}) EXPECT_FALSE(IsStopWord(c));
  EXPECT_TRUE(IsStopWord("的"));
  EXPECT_FALSE(IsStopWord("的是"));
  EXPECT_FALSE(IsStopWord(""));
}

TEST(NGramTokenizerTest, TokensOutliveTheListTheyCameFrom) {
  TokenList copy;
  {
    // original is destroyed at the end of this scope, so the copied tokens must keep their text
    // alive without it.
    const TokenList original = NewNGramTokenizer(2).Tokenize("甲乙丙丁戊己庚辛壬癸");
    copy = original;
  }
  ASSERT_EQ(copy.size(), 9u);
  EXPECT_EQ(copy[8].Text, "壬癸");
  EXPECT_EQ(copy.text(), "甲乙丙丁戊己庚辛壬癸");
}

// Arbitrary bytes: the map and the tokens must stay consistent with the normalised text.
TEST(NGramTokenizerTest, ArbitraryBytesKeepTheInvariants) {
  std::mt19937 rng(7);
  // Pieces can join: the cut sequence followed by \x85 makes one valid character, so the
  // expectations come from the decoded input, not from the number of pieces.
  const std::string fragments[] = {"甲", "的", "\xE4\xB8", "\xFF", " ", "\t", "\n", "\u3000", "\u200B", "，", "a", "\x85"};
  const NGramTokenizer t = NewNGramTokenizer(3);
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) input += fragments[rng() % std::size(fragments)];
    const MappedTokens mt = t.TokenizeWithMapping(input);
    const std::u32string norm = common::DecodeUtf8(mt.Tokens.text());
    const std::u32string in = common::DecodeUtf8(input);
    ASSERT_EQ(mt.Map.size(), norm.size()) << round;
    for (std::size_t i = 0; i < mt.Map.size(); ++i) {
      ASSERT_LT(mt.Map[i], static_cast<int>(in.size()));
      if (i > 0) {
        // Strictly rising, because normalising drops characters but neither reorders nor doubles
        // them.
        ASSERT_LT(mt.Map[i - 1], mt.Map[i]);
      }
    }
    int last = -1;
    for (const Token& tok : mt.Tokens) {
      ASSERT_GT(tok.Position, last);
      last = tok.Position;
      ASSERT_EQ(common::DecodeUtf8(tok.Text), norm.substr(static_cast<std::size_t>(tok.Position), 3));
    }
    EXPECT_TRUE(common::IsValidUtf8(mt.Tokens.text()));
  }
}

}  // namespace
}  // namespace veltrane::algorithm
