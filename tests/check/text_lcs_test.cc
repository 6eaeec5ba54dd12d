// The common-substring core and its three finders, and the full-text fallback.
#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

#include "check/text_check_engine_internal.h"
#include "text_test_util.h"

namespace veltrane::check {
namespace {

using testing::Distinct;

// The core as the rule states it: one entry per table cell, longest first, then the left
// containment test. Ties are broken as the engine breaks them.
std::vector<commonSubstring> CellByCell(std::u32string_view a, std::u32string_view b, int k) {
  std::vector<commonSubstring> entries;
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  // Column 0 of both rows is never written and stays zero, and prev starts as the table's zero
  // row, so a match on the first character of either text counts as 1 without a bounds check.
  std::vector<int> prev(static_cast<std::size_t>(m + 1), 0);
  std::vector<int> row(static_cast<std::size_t>(m + 1), 0);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= m; ++j) {
      // The cell holds the length of the common run ending at a[i - 1] and b[j - 1]. For "ab" and
      // "xb" the cell i = 2, j = 2 becomes 1, which gives the entry {1, 1, 1}.
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : 0;
      // The floor of 1 keeps k = 0 from adding an empty entry for each mismatch. A run of 5 with k
      // = 3 adds lengths 3, 4 and 5 from the same start; the containment test below drops the two
      // shorter ones.
      if (row[j] >= std::max(k, 1)) entries.push_back({i - row[j], j - row[j], row[j]});
    }
    // The old values now in row do no harm, as the next pass overwrites columns 1 to m.
    std::swap(prev, row);
  }
  std::sort(entries.begin(), entries.end(), [](const commonSubstring& x, const commonSubstring& y) {
    // Each cell has its own pair of end positions, so no two entries share all three keys and the
    // unstable sort still gives one fixed order.
    return std::tuple(-x.length, x.leftPos, x.rightPos) < std::tuple(-y.length, y.leftPos, y.rightPos);
  });
  std::vector<commonSubstring> kept;
  for (const commonSubstring& e : entries) {
    const bool inside = std::any_of(kept.begin(), kept.end(), [&](const commonSubstring& q) {
      // Longest first means a containing run is in kept before its parts. The right side is
      // ignored: of two right copies of one left stretch the earlier stays, while runs that merely
      // overlap on the left both stay.
      return q.leftPos <= e.leftPos && e.leftPos + e.length <= q.leftPos + q.length;
    });
    if (!inside) kept.push_back(e);
  }
  return kept;
}

TEST(TextLcsCore, MaximalRunsKeepWhatTheCellTableKeeps) {
  std::uint64_t state = 7;
  struct Shape {
    int n, m, alphabet, k;
  };
  // Small alphabets make repeated and overlapping runs, the case where the two forms could part.
  const Shape shapes[] = {{30, 30, 2, 3}, {40, 25, 3, 2}, {25, 40, 4, 3}, {35, 35, 2, 0},
                          {50, 50, 5, 4}, {1, 20, 2, 1},  {20, 1, 2, 1},  {60, 60, 3, 11},
                          // Past a million cells the runs are found from seeds instead.
                          {1100, 1000, 6, 5}, {1030, 1100, 4, 7}, {1500, 800, 3, 11}};
  for (const Shape& s : shapes) {
    // The last three shapes exceed 1,048,576 cells (1100 x 1000 is 1,100,000), and the plain table
    // visits each cell, so they get fewer rounds.
    const int rounds = s.n * s.m > (1 << 20) ? 3 : 20;
    for (int round = 0; round < rounds; ++round) {
      const std::u32string a = common::DecodeUtf8(testing::Random(state, s.n, s.alphabet));
      const std::u32string b = common::DecodeUtf8(testing::Random(state, s.m, s.alphabet));
      const auto fast = findCommonSubstrings(a, b, s.k);
      const auto slow = CellByCell(a, b, s.k);
      // A size mismatch has to end the test, since the loop indexes slow with positions of fast.
      // Comparing index by index also pins the order and the tie-breaking.
      ASSERT_EQ(fast.size(), slow.size()) << s.n << "x" << s.m << " k=" << s.k;
      for (std::size_t i = 0; i < fast.size(); ++i) {
        EXPECT_EQ(std::tuple(fast[i].leftPos, fast[i].rightPos, fast[i].length),
                  std::tuple(slow[i].leftPos, slow[i].rightPos, slow[i].length));
      }
    }
  }
}

TEST(TextLcsCore, RepeatedPhraseIsReportedOncePerLeftStretch) {
  const TextCheckSteps engine(DefaultTextCheckConfig());
  const std::string phrase = Distinct(12);
  const std::string twice = phrase + Distinct(5, 0x6000) + phrase;
  const std::string once = Distinct(3, 0x6100) + phrase;

  const auto two = engine.findLCSBlocks(twice, once);
  // The copies cover 0 to 12 and 17 to 29 on the left. Neither lies inside the other, so both
  // survive although they rest on the same right stretch.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].RightPos, 3);
  EXPECT_EQ(two[1].RightPos, 3);
  EXPECT_EQ(two[0].LeftPos, 0);
  EXPECT_EQ(two[1].LeftPos, 17);
  for (const auto& b : two) {
    EXPECT_EQ(b.MatchWords, 12);
    EXPECT_EQ(b.LeftText, phrase);
    EXPECT_EQ(b.RightText, phrase);
    EXPECT_EQ(b.Similarity, 1.0);
    EXPECT_EQ(b.LeftPage, 1);
    EXPECT_EQ(b.RightPage, 1);
  }
  // With the sides swapped there is a single left stretch, 3 to 15, and the second right copy is
  // contained in it.
  EXPECT_EQ(engine.findLCSBlocks(once, twice).size(), 1u);
}

TEST(TextLcsCore, EmptyAndTooShortGiveNothingAndMinimumZeroNeedsOneCharacter) {
  const TextCheckSteps engine(DefaultTextCheckConfig());
  EXPECT_TRUE(engine.findLCSBlocks("", Distinct(20)).empty());
  EXPECT_TRUE(engine.findLCSBlocks(Distinct(10), Distinct(10)).empty());  // a run of 10 < 11

  TextCheckConfig zero = DefaultTextCheckConfig();
  zero.MinMatchWords = 0;
  const TextCheckSteps any(zero);
  const auto blocks = any.findLCSBlocks("ab", "xb");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].MatchWords, 1);
  EXPECT_EQ(blocks[0].LeftText, "b");
  EXPECT_TRUE(any.findLCSBlocks("ab", "xy").empty());
}

TEST(TextLcsCore, InvalidBytesCountAsOneCharacterAndComeBackAsReplacement) {
  const TextCheckSteps engine(DefaultTextCheckConfig());
  const std::string shared = Distinct(11);
  const std::string left = std::string("\xE4\xB8") + shared;  // a cut sequence: two characters
  const auto blocks = engine.findLCSBlocks(left, shared);
  ASSERT_EQ(blocks.size(), 1u);
  // Each of the two stray bytes takes one position, so the shared text starts at 2.
  EXPECT_EQ(blocks[0].LeftPos, 2);
  EXPECT_EQ(blocks[0].LeftText, shared);

  const auto bad = engine.findLCSBlocks("\xFF" + shared, "\xFE" + shared);  // both read as U+FFFD
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].MatchWords, 12);
  // Block text is encoded again from the decoded characters, so it can differ in bytes from the
  // input: one bad byte comes back as three.
  EXPECT_EQ(bad[0].LeftText, "\xEF\xBF\xBD" + shared);
}

// The field similarity is the input handed to the finder; the last three are expectations, and
// match_words and block_similarity are not looked at when blocks is 0.
struct ParagraphCase {
  const char* name;
  std::string left, right;
  double similarity;
  int blocks;
  int match_words;
  double block_similarity;
};

TEST(TextLcsParagraphs, FinderRulesByLengthAndSimilarity) {
  const TextCheckSteps engine(DefaultTextCheckConfig());
  // 40 characters, every fourth one changed: similarity 0.75 and no run of 11.
  std::u32string a = common::DecodeUtf8(Distinct(40));
  std::u32string b = a;
  // Positions 3, 7, ... 39 change, 10 of 40, so the similarity is 1 - 10/40 = 0.75 and the longest
  // unchanged stretch is 3.
  for (std::size_t i = 3; i < b.size(); i += 4) b[i] = 0x7000 + static_cast<char32_t>(i);
  const std::string left40 = common::EncodeUtf8(a);
  const std::string right40 = common::EncodeUtf8(b);
  // The lengths differ by one to show that a whole block counts the shorter side, 600, while its
  // LeftText keeps all 601 characters.
  const std::string long601 = Distinct(601);
  const std::string long600 = Distinct(600);

  const ParagraphCase cases[] = {
      {"shared run", Distinct(30), Distinct(30), 1.0, 1, 30, 1.0},
      {"head block when similar without a run", left40, right40, 0.7, 1, 40, 0.7},
      {"below the passage threshold", left40, right40, 0.55, 0, 0, 0},
      {"similarity 0 is recomputed from the texts", left40, right40, 0, 1, 40, 0.75},
      {"long paragraphs stand whole", long601, long600, 0.875, 1, 600, 0.875},
      {"short texts use half their length as minimum", Distinct(8), Distinct(8), 1.0, 1, 8, 1.0},
      {"short texts without a head block", Distinct(8), Distinct(8, 0x7000), 0.9, 0, 0, 0},
  };
  for (const ParagraphCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The offsets 100 and 200 are added to positions within the paragraphs; the expected blocks
    // start at character 0, so they come back unchanged.
    const auto blocks = engine.findLCSBlocksForParagraphs(c.left, c.right, 100, 200, c.similarity);
    ASSERT_EQ(static_cast<int>(blocks.size()), c.blocks);
    if (blocks.empty()) continue;
    EXPECT_EQ(blocks[0].MatchWords, c.match_words);
    EXPECT_EQ(blocks[0].Similarity, c.block_similarity);
    EXPECT_EQ(blocks[0].LeftPos, 100);
    EXPECT_EQ(blocks[0].RightPos, 200);
    EXPECT_EQ(blocks[0].LeftPage, 0);
    EXPECT_EQ(blocks[0].LeftText, c.left);  // a run, a head or a whole block: here all of the left text
  }
}

TEST(TextLcsThreshold, HeadBlockOnlyFromPointEight) {
  const TextCheckSteps engine(DefaultTextCheckConfig());
  const std::string l = Distinct(20);
  const std::string r = Distinct(20, 0x7000);
  // The texts share no run, so a block here can come from the similarity alone; 0.8 itself is
  // enough.
  EXPECT_TRUE(engine.findLCSBlocksWithThreshold(l, r, 11, 0.79).empty());
  const auto head = engine.findLCSBlocksWithThreshold(l, r, 11, 0.8);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].MatchWords, 20);
  EXPECT_EQ(head[0].LeftPos, 0);
  EXPECT_EQ(head[0].Similarity, 0.8);
  EXPECT_TRUE(engine.findLCSBlocksWithThreshold(l, r, 21, 0.9).empty());  // shorter than the minimum
}

TEST(TextFullTextFallback, PairsParagraphsByOrdinalOnly) {
  const TextCheckSteps engine(DefaultTextCheckConfig());
  const std::string p0 = Distinct(15, 0x5000);
  const std::string p1 = Distinct(15, 0x5100);
  const std::string p2 = Distinct(15, 0x5200);
  const std::string p3 = Distinct(15, 0x5300);
  // Paragraph 3 of the right text equals paragraph 0 of the left one but is never compared to it.
  const std::string left = p0 + "\n" + p1 + "\n" + "  " + p2;
  // With its line break each 15-character paragraph takes 16 positions, so the second starts at 16
  // and the third at 32; the two blanks on the left move p2 to 34 there.
  const std::string right = Distinct(15, 0x6000) + "\n" + p1 + "\n" + p2 + "\n" + p0 + "\n" + p3;
  const auto blocks = engine.generateFullTextMatchBlocks(left, right, 0.9);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].LeftPos, 0);  // 0-0 share nothing but are similar enough for a head block
  EXPECT_EQ(blocks[0].RightPos, 0);
  EXPECT_EQ(blocks[0].Similarity, 0.9);
  EXPECT_EQ(blocks[1].LeftText, p1);
  EXPECT_EQ(blocks[1].LeftPos, 16);
  EXPECT_EQ(blocks[1].RightPos, 16);
  EXPECT_EQ(blocks[2].LeftText, p2);
  EXPECT_EQ(blocks[2].LeftPos, 34);  // untrimmed paragraph: the blanks in front are not matched
  EXPECT_EQ(blocks[2].RightPos, 32);
  EXPECT_EQ(engine.generateFullTextMatchBlocks("", right, 0.9).size(), 0u);
}

TEST(TextFullTextFallback, WholeTextsDecideWhenNoParagraphPairGivesABlock) {
  TextCheckConfig strict = DefaultTextCheckConfig();
  // This raises the paragraph limit to 0.9, above the 0.8 for whole texts. A similarity of 0.85
  // therefore fails for the paragraph pair and passes for the whole texts, while 0.79 fails both.
  strict.ParagraphThreshold = 90;
  const TextCheckSteps engine(strict);
  const std::string x = Distinct(20, 0x5000);
  const std::string y = Distinct(20, 0x6000);
  EXPECT_TRUE(engine.generateFullTextMatchBlocks(x, y, 0.79).empty());
  const auto head = engine.generateFullTextMatchBlocks(x, y, 0.85);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].MatchWords, 20);
  EXPECT_EQ(head[0].Similarity, 0.85);
  EXPECT_EQ(head[0].LeftPage, 0);
}

}  // namespace
}  // namespace veltrane::check
