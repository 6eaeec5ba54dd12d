// The pair check: its roads, merging, the way back to document text, pages, paragraphs and
// shared figures, and the prepared form of a document.
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include <gtest/gtest.h>

#include <algorithm>

#include "algorithm/edit_distance.h"
#include "check/passage_words.h"
#include "check/text_check_engine_internal.h"
#include "log/logger.h"
#include "text_test_util.h"

namespace veltrane::check {
namespace {

using document::Document;
using testing::Chars;
using testing::Distinct;
using testing::Doc;
using testing::PagedDoc;

// Lines of 99 random characters, cut or padded to `chars` characters in all.
std::string LinedText(std::uint64_t seed, int chars) {
  std::string out;
  int count = 0;
  while (count < chars) {
    if (count > 0) {
      out += "\n";
      ++count;
    }
    const int n = std::min(99, chars - count);
    out += testing::Random(seed, n);
    count += n;
  }
  return out;
}

TextCheckEngine EngineWith(const std::string& algorithm) {
  TextCheckConfig cfg = DefaultTextCheckConfig();
  cfg.Algorithm = algorithm;
  return TextCheckEngine(cfg);
}

TEST(TextCheckRoads, EmptyTextGivesTheEmptyResult) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  EXPECT_EQ(engine.Check(Doc("L", ""), Doc("R", Distinct(50))), TextComparisonResult{});
  EXPECT_EQ(engine.Check(Doc("L", Distinct(50)), PagedDoc("R", {"", ""})), TextComparisonResult{});
  EXPECT_EQ(engine.CheckNumeric(Doc("L", ""), Doc("R", "3亿元")).Blocks.size(), 0u);
}

TEST(TextCheckRoads, LengthAndSettingChooseTheComparison) {
  // Texts without a shared run: the edit road reports their edit similarity, the SimHash road 0.
  std::uint64_t seed = 99;
  const std::string t499 = testing::Random(seed, 499, 30);
  const std::string t500 = testing::Random(seed, 500, 30);
  const std::string t501 = testing::Random(seed, 501, 30);
  const algorithm::EditDistance ed;
  struct Case {
    const char* name;
    std::string algorithm, left, right;
    bool edit;
  } cases[] = {
      {"499 + 500 average 499", "auto", t499, t500, true},
      {"500 + 501 average 500", "auto", t500, t501, false},
      {"edit chosen", "edit", t500, t501, true},
      {"simhash chosen", "simhash", t499, t500, false},
      {"anything else is automatic", "fast", t499, t500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = EngineWith(c.algorithm).Check(Doc("L", c.left), Doc("R", c.right));
    EXPECT_EQ(r.Similarity, c.edit ? ed.Similarity(c.left, c.right) : 0.0);
    EXPECT_GT(ed.Similarity(c.left, c.right), 0.0);
    EXPECT_TRUE(r.MatchBlocks.empty());
  }
}

TEST(TextCheckRoads, AboveFiftyThousandCharactersTheWholeTextsAreStillMatched) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const std::string at_limit = LinedText(1, 50000);
  const std::string past_limit = LinedText(1, 50001);
  ASSERT_EQ(Chars(at_limit), 50000);
  ASSERT_EQ(Chars(past_limit), 50001);

  const auto ordinary = engine.Check(Doc("L", at_limit), Doc("R", at_limit));
  ASSERT_EQ(ordinary.MatchBlocks.size(), 1u);  // the n-gram runs merge into the whole text
  EXPECT_EQ(ordinary.MatchBlocks[0].MatchWords, 49999);  // without the closing line break
  EXPECT_EQ(ordinary.MatchBlocks[0].ParagraphSimilarity, 0.0);
  EXPECT_EQ(ordinary.ParagraphMatchBlocks.size(), 500u);
  EXPECT_EQ(ordinary.Similarity, 1.0);

  // Past the limit the same: whole-text runs, and the paired paragraphs on their own list.
  const auto large = engine.Check(Doc("L", past_limit), Doc("R", at_limit));
  ASSERT_EQ(large.MatchBlocks.size(), 1u);
  EXPECT_GE(large.MatchBlocks[0].MatchWords, 49999);
  EXPECT_EQ(large.TotalMatches, 1);
  EXPECT_GE(large.ParagraphMatchBlocks.size(), 499u);
  EXPECT_GT(large.Similarity, 0.9);
}

// Bids of more than 50,000 characters, where the text check once only paired paragraphs: one
// shares a 600-character passage with the first, set inside lines of other text, the other
// shares nothing.
TEST(TextCheckRoads, APassageSharedByTwoLargeBidsIsReportedExactly) {
  std::uint64_t seed = 3;
  const std::string passage = Distinct(600, 0x9000);
  auto bid = [&](std::uint64_t s, bool with_passage) {
    std::string text = LinedText(s, 30000) + "\n" + testing::Random(seed, 40);
    if (with_passage) text += passage;
    return text + testing::Random(seed, 40) + "\n" + LinedText(s + 100, 30000);
  };
  const Document a = Doc("A", bid(21, true));
  const Document b = Doc("B", bid(22, true));
  const Document c = Doc("C", bid(23, false));
  ASSERT_GT(Chars(a.Content), 50000);
  const TextCheckEngine engine(DefaultTextCheckConfig());

  const auto copied = engine.Check(a, b);
  ASSERT_EQ(copied.MatchBlocks.size(), 1u);
  EXPECT_EQ(copied.MatchBlocks[0].LeftText, passage);
  EXPECT_EQ(copied.MatchBlocks[0].RightText, passage);
  EXPECT_EQ(copied.MatchBlocks[0].LeftPos, Chars(a.Content.substr(0, a.Content.find(passage))));
  EXPECT_GT(copied.Similarity, 0.0);
  // The host lines differ: the paired paragraphs are shown whole and rest on the passage only.
  ASSERT_FALSE(copied.ParagraphMatchBlocks.empty());
  for (const TextMatchBlock& blk : copied.ParagraphMatchBlocks) {
    ASSERT_EQ(blk.LeftRuns.size(), 1u);
    EXPECT_EQ(blk.LeftRuns[0], (CharSpan{copied.MatchBlocks[0].LeftPos, copied.MatchBlocks[0].LeftPos + 600}));
    EXPECT_EQ(blk.MatchWords, 600);
  }

  const auto clean = engine.Check(a, c);
  EXPECT_TRUE(clean.MatchBlocks.empty());
  EXPECT_TRUE(clean.ParagraphMatchBlocks.empty());
  EXPECT_EQ(clean.Similarity, 0.0);
}

// Beyond the edit road the text similarity is the share of the longer text, blanks left out,
// that the listed passages cover: one text in two layouts scores as one, two unlike texts that
// share one short passage score next to nothing, however alike their words are as a whole.
TEST(TextCheckSimilarity, IsTheShareOfTheLongerTextThePassagesCover) {
  std::uint64_t seed = 17;
  const std::string body = LinedText(5, 6000);
  std::string relaid;  // as a plain-text export lays it out: blank lines and indents
  for (std::size_t at = 0; at < body.size();) {
    std::size_t nl = body.find('\n', at);
    if (nl == std::string::npos) nl = body.size();
    relaid += "    " + body.substr(at, nl - at) + "\n\n";
    at = nl + 1;
  }
  const std::string passage = Distinct(40, 0x9000);
  const std::string unlike_left = testing::Random(seed, 3000, 300) + passage + testing::Random(seed, 3000, 300);
  const std::string unlike_right = testing::Random(seed, 3000, 300) + passage + testing::Random(seed, 3000, 300);
  const TextCheckEngine engine(DefaultTextCheckConfig());

  const auto twins = engine.Check(Doc("L", body), Doc("R", relaid));
  EXPECT_GE(twins.Similarity, 0.99);
  const auto unlike = engine.Check(Doc("L", unlike_left), Doc("R", unlike_right));
  EXPECT_NEAR(unlike.Similarity, 40.0 / 6040, 1e-9);
}

// A passage shared inside paragraphs that are otherwise unlike is found by the whole-text runs
// only; the pair lists it among its paragraph matches, which the detail and the reports show.
TEST(TextCheckSimilarity, EveryCountedPassageIsListed) {
  std::uint64_t seed = 8;
  const std::string passage = Distinct(30, 0x9000);
  const std::string left = LinedText(1, 3000) + "\n" + testing::Random(seed, 200) + passage + testing::Random(seed, 20) +
                           "\n" + LinedText(2, 3000);
  const std::string right = LinedText(3, 3000) + "\n" + testing::Random(seed, 20) + passage + testing::Random(seed, 200) +
                            "\n" + LinedText(4, 3000);
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const auto r = engine.Check(Doc("L", left), Doc("R", right));
  ASSERT_EQ(r.MatchBlocks.size(), 1u);
  ASSERT_EQ(r.ParagraphMatchBlocks.size(), 1u);
  EXPECT_EQ(r.ParagraphMatchBlocks[0].LeftText, passage);
  EXPECT_EQ(r.ParagraphMatchBlocks[0].LeftParagraphIdx, 30);
  EXPECT_EQ(r.ParagraphMatchBlocks[0].ParagraphSimilarity, 0.0);
}

// A run that goes on from the end of one paragraph into a paragraph that pairs with its copy is
// listed for what the pairing leaves out, in the paragraph it lies in.
TEST(TextCheckSimilarity, AListedRunIsCutAtItsParagraphs) {
  std::uint64_t seed = 9;
  const std::string tail = Distinct(20, 0x9100);
  const std::string copied = Distinct(60, 0x9200);
  const std::string left = LinedText(1, 3000) + "\n" + testing::Random(seed, 200) + tail + "\n" + copied + "\n" +
                           LinedText(2, 3000);
  const std::string right = LinedText(3, 3000) + "\n" + testing::Random(seed, 200) + tail + "\n" + copied + "\n" +
                            LinedText(4, 3000);
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const auto r = engine.Check(Doc("L", left), Doc("R", right));
  ASSERT_EQ(r.MatchBlocks.size(), 1u);
  EXPECT_TRUE(r.MatchBlocks[0].LeftText.view().starts_with(tail + "\n" + copied));
  std::vector<std::pair<std::string, int>> listed;
  for (const TextMatchBlock& b : r.ParagraphMatchBlocks) listed.emplace_back(b.LeftText.str(), b.LeftParagraphIdx);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, int>>{{copied, 31}, {tail, 30}}));
  EXPECT_NEAR(r.Similarity, 80.0 / testing::Chars(left), 0.001);
}

// The cells of a copied table are lines too short to count one by one; copied together they
// are listed, and counted, as one stretch beside the paragraphs the pairing finds.
TEST(TextCheckSimilarity, ShortLinesCopiedTogetherAreListedAsOneStretch) {
  const std::string copied = Distinct(60, 0x9200);
  std::string cells;
  for (int k = 0; k < 12; ++k) cells += (k ? "\n" : "") + Distinct(5, 0x9300 + static_cast<char32_t>(5 * k));
  const std::string left = LinedText(1, 3000) + "\n" + copied + "\n" + cells + "\n" + LinedText(2, 3000);
  const std::string right = LinedText(3, 3000) + "\n" + copied + "\n" + cells + "\n" + LinedText(4, 3000);
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const auto r = engine.Check(Doc("L", left), Doc("R", right));
  ASSERT_EQ(r.MatchBlocks.size(), 1u);
  std::vector<std::string> listed;
  for (const TextMatchBlock& b : r.ParagraphMatchBlocks) listed.push_back(b.LeftText.str());
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want = {copied, cells};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  EXPECT_NEAR(r.Similarity, (60.0 + 60.0) / testing::Chars(left), 0.001);
}

TEST(TextCheckRoads, IdenticalShortLinesOnTheEditRoad) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const std::string line = Distinct(100);
  const auto r = engine.Check(Doc("L", line), Doc("R", line));
  EXPECT_EQ(r.Similarity, 1.0);
  ASSERT_EQ(r.MatchBlocks.size(), 1u);
  EXPECT_EQ(r.MatchBlocks[0].LeftPos, 0);
  EXPECT_EQ(r.MatchBlocks[0].RightPos, 0);
  EXPECT_EQ(r.MatchBlocks[0].MatchWords, 100);
  EXPECT_EQ(r.MatchBlocks[0].LeftParagraphIdx, 0);
  EXPECT_EQ(r.TotalMatches, 1);
  ASSERT_EQ(r.ParagraphMatchBlocks.size(), 1u);
  EXPECT_EQ(r.ParagraphMatchBlocks[0].ParagraphSimilarity, 1.0);
}

TEST(TextCheckRoads, EditRoadFallsBackToWholeTextBlocks) {
  struct Case {
    int changed;  // of 40 characters, spread out so that no run of 11 is left
    double similarity;
    std::size_t blocks;
  } cases[] = {{14, 0.65, 1}, {22, 0.45, 0}};
  const TextCheckEngine engine(DefaultTextCheckConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    const std::string left = Distinct(40);
    std::u32string r = common::DecodeUtf8(left);
    for (int i = 0; i < c.changed; ++i) r[static_cast<std::size_t>(i * 40 / c.changed)] = 0x7000 + i;
    const auto result = engine.Check(Doc("L", left), Doc("R", common::EncodeUtf8(r)));
    EXPECT_DOUBLE_EQ(result.Similarity, c.similarity);
    ASSERT_EQ(result.MatchBlocks.size(), c.blocks);
    if (c.blocks == 0) continue;
    const TextMatchBlock& b = result.MatchBlocks[0];
    EXPECT_EQ(b.MatchWords, 40);  // the head block of the one paragraph pair
    EXPECT_DOUBLE_EQ(b.Similarity, c.similarity);
    EXPECT_EQ(b.LeftPage, 1);
    EXPECT_EQ(b.LeftParagraphIdx, 0);
  }

  // Fallback blocks are kept even when shorter than the minimum.
  TextCheckConfig loose = DefaultTextCheckConfig();
  loose.MinMatchWords = 30;
  loose.SimilarityThreshold = 0.3;
  loose.ParagraphThreshold = 30;
  const std::string a = Distinct(20) + "\n" + Distinct(40, 0x5000);
  const std::string b = Distinct(20) + "\n" + Distinct(40, 0x6000);
  const auto result = TextCheckEngine(loose).Check(Doc("L", a), Doc("R", b));
  ASSERT_EQ(result.MatchBlocks.size(), 1u);
  EXPECT_EQ(result.MatchBlocks[0].MatchWords, 20);
  EXPECT_EQ(result.MatchBlocks[0].Similarity, 1.0);
}

TEST(TextCheckMatcher, SimHashRoadReportsDocumentPositionsAndText) {
  const TextCheckEngine engine = EngineWith("simhash");
  const std::string p = Distinct(20);
  const std::string head = Distinct(10, 0x5000);
  const std::string q = Distinct(12, 0x6000);

  // Blanks in front are dropped by normalisation, characters dropped inside come back.
  const auto r = engine.Check(Doc("L", "  \t" + p + Distinct(5, 0x7000) + q.substr(0, 18) + "\u200B" + q.substr(18)),
                              Doc("R", head + p + "\n" + q));
  ASSERT_EQ(r.MatchBlocks.size(), 2u);
  EXPECT_EQ(r.MatchBlocks[0].LeftPos, 3);
  EXPECT_EQ(r.MatchBlocks[0].RightPos, 10);
  EXPECT_EQ(r.MatchBlocks[0].LeftText, p);
  EXPECT_EQ(r.MatchBlocks[0].MatchWords, 20);
  EXPECT_EQ(r.MatchBlocks[1].LeftPos, 28);
  EXPECT_EQ(r.MatchBlocks[1].RightPos, 31);
  EXPECT_EQ(r.MatchBlocks[1].LeftText, q.substr(0, 18) + "\u200B" + q.substr(18));
  EXPECT_EQ(r.MatchBlocks[1].RightText, q);
  EXPECT_EQ(r.MatchBlocks[1].MatchWords, 13);
  EXPECT_EQ(r.MatchBlocks[1].RightParagraphIdx, 1);
  EXPECT_GT(r.Similarity, 0.0);
}

// The matcher exactly as the rule states it, trying every occurrence.
std::vector<TextMatchBlock> NaiveMatcher(const TextCheckSteps& engine, std::span<const algorithm::Token> a,
                                         std::span<const algorithm::Token> b) {
  std::vector<TextMatchBlock> out;
  std::unordered_map<std::string_view, std::vector<int>> index;
  for (std::size_t j = 0; j < b.size(); ++j) index[b[j].Text].push_back(static_cast<int>(j));
  std::set<int> used_a, used_b;
  for (int i = 0; i < static_cast<int>(a.size()); ++i) {
    if (used_a.count(i)) continue;
    const auto it = index.find(a[static_cast<std::size_t>(i)].Text);
    if (it == index.end()) continue;
    for (int j : it->second) {
      if (used_b.count(j)) continue;
      TextMatchBlock blk = engine.extendMatch(a, b, i, j);
      if (blk.MatchWords < engine.Config.MinMatchWords) continue;
      const int len = blk.MatchWords - engine.Config.WindowSize() + 1;
      for (int t = 0; t < len; ++t) {
        used_a.insert(i + t);
        used_b.insert(j + t);
      }
      out.push_back(std::move(blk));
      break;
    }
  }
  return out;
}

TEST(TextCheckMatcher, WindowSeedsFindWhatEveryOccurrenceFinds) {
  std::uint64_t seed = 17;
  for (int n : {2, 3}) {
    for (int min_words : {0, 3, 5, 8, 11}) {
      TextCheckConfig cfg = DefaultTextCheckConfig();
      cfg.NGramSize = n;
      cfg.MinMatchWords = min_words;
      const TextCheckSteps engine(cfg);
      const algorithm::NGramTokenizer tok = algorithm::NewNGramTokenizer(n);
      for (int round = 0; round < 10; ++round) {
        // Two or three letters repeat every n-gram many times over.
        const auto a = tok.Tokenize(testing::Random(seed, 300, 2 + round % 2));
        const auto b = tok.Tokenize(testing::Random(seed, 250, 2 + round % 2));
        const auto fast = engine.findMatchBlocks(a, b);
        const auto slow = NaiveMatcher(engine, a, b);
        ASSERT_EQ(fast, slow) << "n=" << n << " min=" << min_words << " round=" << round;
      }
    }
  }
}

TEST(TextCheckMatcher, TokensSpellTheirTextAndWindowSizeCounts) {
  TextCheckConfig cfg = DefaultTextCheckConfig();
  cfg.NGramSize = 0;  // read as 3
  const TextCheckSteps engine(cfg);
  const auto a = algorithm::NewNGramTokenizer(0).Tokenize("abcdefghijklmno");
  const auto b = algorithm::NewNGramTokenizer(0).Tokenize("xxabcdefghijklmnoyy");
  const TextMatchBlock blk = engine.extendMatch(a, b, 0, 2);
  EXPECT_EQ(blk.MatchWords, 13 + 2);
  EXPECT_EQ(blk.LeftText, "abcdefghijklmno");
  EXPECT_EQ(blk.RightPos, 2);
  EXPECT_EQ(TextCheckSteps::tokensToText({}), "");
  // A stop window left out of the list leaves its character out of the spelled text.
  const auto gap = algorithm::NewNGramTokenizer(3).Tokenize("甲的的的乙");
  ASSERT_EQ(gap.size(), 2u);
  EXPECT_EQ(TextCheckSteps::tokensToText(gap), "甲的的乙");
}

TextMatchBlock Span(int left, int left_len, int right, int right_len) {
  TextMatchBlock b;
  b.LeftPos = left;
  b.RightPos = right;
  b.LeftText = Distinct(left_len, 0x5000 + static_cast<char32_t>(left));
  b.RightText = Distinct(right_len, 0x6000 + static_cast<char32_t>(right));
  b.MatchWords = left_len;
  return b;
}

// Passages merge only when they continue one another on both sides: a block whose right passage
// lies elsewhere is another match, and merging it would report on the left a text the right
// side does not hold.
TEST(TextCheckMerge, OnlyPassagesOnOneDiagonalBecomeOne) {
  struct Case {
    const char* name;
    std::vector<TextMatchBlock> in;
    std::vector<std::tuple<int, int, int, int>> out;  // left pos, left chars, right chars, match words
  } cases[] = {
      {"right gap of 3", {Span(20, 15, 123, 15), Span(0, 20, 100, 20)}, {{0, 20, 20, 20}, {20, 15, 15, 15}}},
      {"right gap of 6", {Span(0, 20, 100, 20), Span(20, 15, 126, 15)}, {{0, 20, 20, 20}, {20, 15, 15, 15}}},
      {"overlapping on both sides", {Span(0, 20, 100, 20), Span(10, 20, 110, 20)}, {{0, 30, 30, 30}}},
      {"touching on both sides", {Span(0, 20, 100, 20), Span(20, 15, 120, 15)}, {{0, 35, 35, 35}}},
      {"diagonals 4 apart", {Span(0, 20, 100, 20), Span(10, 20, 114, 20)}, {{0, 30, 34, 30}}},
      {"diagonals 6 apart", {Span(0, 20, 100, 20), Span(10, 20, 104, 20)}, {{0, 20, 20, 20}, {10, 20, 20, 20}}},
      {"right passage before the first one's end", {Span(0, 20, 100, 20), Span(15, 15, 50, 15)},
       {{0, 20, 20, 20}, {15, 15, 15, 15}}},
      {"left gap", {Span(0, 20, 100, 20), Span(21, 15, 120, 15)}, {{0, 20, 20, 20}, {21, 15, 15, 15}}},
      {"inside the first", {Span(0, 20, 100, 20), Span(5, 5, 105, 5)}, {{0, 20, 20, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = TextCheckSteps::mergeOverlappingBlocks(c.in);
    ASSERT_EQ(merged.size(), c.out.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(std::tuple(merged[i].LeftPos, Chars(merged[i].LeftText), Chars(merged[i].RightText),
                           merged[i].MatchWords),
                c.out[i]);
    }
  }
  // The appended part is the tail of the second block's own text.
  const auto merged = TextCheckSteps::mergeOverlappingBlocks({Span(0, 20, 100, 20), Span(10, 20, 110, 20)});
  EXPECT_EQ(merged[0].LeftText, Distinct(20, 0x5000) + Distinct(10, 0x5000 + 10 + 10));
}

// Two runs of one text found in the other at two places, one after the other on the left and
// the other way round on the right: two blocks, each of which reads alike on both sides.
TEST(TextCheckMerge, RunsCopiedInAnotherOrderStayTwoBlocks) {
  const std::string a = Distinct(40, 0x7000);
  const std::string b = Distinct(40, 0x7100);
  const std::string filler = Distinct(300, 0x8000);
  const std::string right_filler = Distinct(300, 0x8200);
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const auto r = engine.Check(Doc("L", filler + a + b + filler), Doc("R", right_filler + b + right_filler + a));
  ASSERT_EQ(r.MatchBlocks.size(), 2u);
  for (const TextMatchBlock& blk : r.MatchBlocks) EXPECT_EQ(blk.LeftText, blk.RightText);
}

TEST(TextCheckPlacement, PagesFollowThePageRule) {
  const Document paged = PagedDoc("P", {"abc", "d", "ef"});
  EXPECT_EQ(buildPageMap(paged), (std::vector<int>{1, 1, 1, 1, 2, 2, 3, 3}));
  std::vector<TextMatchBlock> blocks(5);
  const int positions[] = {3, 4, 6, 100, -2};
  const int pages[] = {1, 2, 3, 3, 1};
  for (int i = 0; i < 5; ++i) blocks[static_cast<std::size_t>(i)].LeftPos = positions[i];
  TextCheckSteps::calculatePageNumbers(blocks, paged, Doc("R", "x"));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(blocks[static_cast<std::size_t>(i)].LeftPage, pages[i]) << positions[i];
    EXPECT_EQ(blocks[static_cast<std::size_t>(i)].RightPage, 1);
  }
  // An empty first page adds no line break, and the later page wins the shared start.
  std::vector<TextMatchBlock> one(1);
  TextCheckSteps::calculatePageNumbers(one, PagedDoc("P", {"", "x"}), Doc("R", ""));
  EXPECT_EQ(one[0].LeftPage, 2);
  EXPECT_EQ(one[0].RightPage, 1);
}

TEST(TextCheckPlacement, ParagraphOfAPositionAgreesWithTheParser) {
  const Document doc = PagedDoc("P", {"  甲乙丙\n\n丁戊", "", "己庚辛壬\n \n癸"});
  const document::DocumentParagraphs paras = document::ParagraphParser("\n").ParseParagraphs(doc);
  const int len = Chars(doc.GetTextContent());
  for (int pos = -2; pos < len + 3; ++pos) {
    std::vector<TextMatchBlock> blocks(1);
    blocks[0].LeftPos = pos;
    blocks[0].RightPos = pos;
    TextCheckSteps::calculateParagraphInfo(blocks, paras, document::DocumentParagraphs{});
    const auto [index, id] = document::ParagraphParser::FindParagraphByPosition(paras.Paragraphs, pos);
    EXPECT_EQ(blocks[0].LeftParagraphIdx, index) << pos;
    EXPECT_EQ(blocks[0].LeftParagraphID, id) << pos;
    EXPECT_EQ(blocks[0].RightParagraphIdx, -1);
    EXPECT_EQ(blocks[0].RightParagraphID, "");
  }
}

TEST(TextCheckPlacement, CheckBlocksCarryTheParsersPagesAndParagraphs) {
  std::uint64_t seed = 21;
  const std::string shared1 = testing::Random(seed, 60);
  const std::string shared2 = testing::Random(seed, 45);
  const Document left = PagedDoc("L", {testing::Random(seed, 300) + "\n" + shared1, "  " + shared2 + "\n" + testing::Random(seed, 280)});
  const Document right = PagedDoc("R", {testing::Random(seed, 50), shared2 + testing::Random(seed, 400), "\n" + shared1});
  const auto r = TextCheckEngine(DefaultTextCheckConfig()).Check(left, right);
  ASSERT_GE(r.MatchBlocks.size(), 2u);
  const document::ParagraphParser parser("\n");
  const auto lp = parser.ParseParagraphs(left).Paragraphs;
  const auto rp = parser.ParseParagraphs(right).Paragraphs;
  const document::PageLocator lpages(left), rpages(right);
  for (const TextMatchBlock& b : r.MatchBlocks) {
    EXPECT_EQ(b.LeftParagraphIdx, document::ParagraphParser::FindParagraphByPosition(lp, b.LeftPos).first);
    EXPECT_EQ(b.RightParagraphID, document::ParagraphParser::FindParagraphByPosition(rp, b.RightPos).second);
    EXPECT_EQ(b.LeftPage, lpages.PageOf(b.LeftPos));
    EXPECT_EQ(b.RightPage, rpages.PageOf(b.RightPos));
  }
  for (const TextMatchBlock& b : r.ParagraphMatchBlocks) {
    const auto& l = lp[static_cast<std::size_t>(b.LeftParagraphIdx)];
    EXPECT_EQ(b.LeftPage, l.PageNo);
    EXPECT_GE(b.LeftPos, l.StartPos);
    EXPECT_LE(b.LeftPos + b.MatchWords, l.EndPos);
  }
}

// Paragraphs that all close with "。": the copy of the one they share takes the "。\n" before
// it along on both sides, and still names the paragraph and the page that hold its words.
TEST(TextCheckPlacement, APassageStandsWhereItsWordsDo) {
  std::uint64_t seed = 71;
  const std::string shared = testing::Random(seed, 60) + "。";
  const auto closed = [&seed](int n) { return testing::Random(seed, n) + "。"; };
  const Document left = PagedDoc("L", {closed(40) + "\n" + closed(40), shared + "\n" + closed(40)});
  const Document right = PagedDoc("R", {closed(30), shared + "\n" + closed(30)});
  const auto r = TextCheckEngine(DefaultTextCheckConfig()).Check(left, right);
  const auto lp = document::ParagraphParser("\n").ParseParagraphs(left).Paragraphs;
  std::size_t seen = 0;
  for (const auto* list : {&r.MatchBlocks, &r.ParagraphMatchBlocks}) {
    for (const TextMatchBlock& b : *list) {
      if (b.LeftText.view().find(shared) == std::string_view::npos) continue;
      ++seen;
      EXPECT_EQ(b.LeftParagraphIdx, 2) << b.LeftText.view();
      EXPECT_EQ(b.RightParagraphIdx, 1) << b.RightText.view();
      EXPECT_EQ(b.LeftPage, 2);
      EXPECT_EQ(b.RightPage, 2);
      const auto held = ParagraphsHolding(lp, b.LeftPos, b.LeftText);
      ASSERT_EQ(held.size(), 1u);
      EXPECT_EQ(held[0]->Index, 2);
    }
  }
  ASSERT_GE(seen, 1u);
  // The run as found: it does begin on the paragraph before.
  ASSERT_FALSE(r.MatchBlocks.empty());
  EXPECT_TRUE(r.MatchBlocks[0].LeftText.view().starts_with("。\n")) << r.MatchBlocks[0].LeftText.view();
}

// The words of a passage run from its first to its last character that is neither punctuation
// nor a blank; the paragraphs holding them are every one they touch.
TEST(TextCheckPlacement, WordsOfAPassageAndTheParagraphsHoldingThem) {
  struct Case {
    std::string passage;
    std::optional<WordStretch> words;
  };
  const Case cases[] = {
      {"。\n甲乙。", WordStretch{2, 4}}, {"甲", WordStretch{0, 1}},      {" “甲”，\n", WordStretch{2, 3}},
      {"a, b.", WordStretch{0, 4}},    {"。，\n  ", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = WordsOf(c.passage);
    ASSERT_EQ(got.has_value(), c.words.has_value()) << c.passage;
    if (got) {
      EXPECT_EQ(got->from, c.words->from) << c.passage;
      EXPECT_EQ(got->to, c.words->to) << c.passage;
    }
  }
  const auto paras = document::ParagraphParser("\n").ParseParagraphs(Doc("D", "甲乙。\n\n丙丁。\n戊己。")).Paragraphs;
  const auto indexes = [&](std::int64_t pos, std::string_view passage) {
    std::vector<std::int64_t> out;
    for (const document::Paragraph* p : ParagraphsHolding(paras, pos, passage)) out.push_back(p->Index);
    return out;
  };
  EXPECT_EQ(indexes(2, "。\n\n丙丁。\n"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(indexes(1, "乙。\n\n丙丁。\n戊"), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(indexes(2, "。\n\n"), (std::vector<std::int64_t>{}));
}

TEST(TextCheckNumeric, FirstExpressionOfEachSharedSignature) {
  const Document left = PagedDoc("L", {"报价1.5万元，工期30天", "再次报价15000元，另计2人"});
  const Document right = Doc("R", "合同金额15,000元\n人员2人");
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const auto numeric = engine.CheckNumeric(left, right);
  ASSERT_EQ(numeric.Blocks.size(), 2u);
  const NumericMatchBlock& amount = numeric.Blocks[0];
  EXPECT_EQ(amount.Category, "amount");
  EXPECT_EQ(amount.LeftText, "1.5万元");
  EXPECT_EQ(amount.RightText, "15,000元");
  EXPECT_EQ(amount.LeftPos, 2);
  EXPECT_EQ(amount.RightPos, 4);
  EXPECT_EQ(amount.MatchWords, 5);
  EXPECT_EQ(amount.LeftPage, 1);
  EXPECT_EQ(amount.RightParagraphIdx, 0);
  const NumericMatchBlock& count = numeric.Blocks[1];
  EXPECT_EQ(count.LeftText, "2人");
  EXPECT_EQ(count.LeftPage, 2);
  EXPECT_EQ(count.LeftParagraphIdx, 1);
  EXPECT_EQ(count.RightParagraphIdx, 1);
  EXPECT_EQ(count.RightParagraphID, document::generateParagraphID("R", 1));
  EXPECT_GT(numeric.Similarity, 0.0);
  EXPECT_EQ(engine.Check(left, right).NumericBlocks, numeric.Blocks);
}

TEST(TextCheckPrepared, PreparedOnceEqualsPreparedPerPair) {
  std::uint64_t seed = 41;
  const std::string common_part = LinedText(8, 3000);
  std::vector<Document> docs = {
      Doc("a", Distinct(200) + "\n" + testing::Random(seed, 150)),
      Doc("b", Distinct(200) + "  \n" + testing::Random(seed, 200)),
      Doc("c", common_part + "\n" + LinedText(9, 2000)),
      PagedDoc("d", {LinedText(10, 1000), common_part, "报价1.5万元"}),
      Doc("e", LinedText(11, 30000) + "\n" + common_part + "\n" + LinedText(12, 30000)),
      Doc("f", common_part + "\n" + LinedText(13, 52000)),
  };
  const TextCheckEngine engine(DefaultTextCheckConfig());
  TextCheckConfig other = DefaultTextCheckConfig();
  other.NGramSize = 2;
  other.MinMatchWords = 5;
  const TextCheckEngine elsewhere(other);
  std::vector<std::shared_ptr<const PreparedText>> prepared, foreign;
  for (const Document& d : docs) {
    prepared.push_back(engine.Prepare(d));
    foreign.push_back(elsewhere.Prepare(d));
  }
  for (std::size_t i = 0; i < docs.size(); ++i) {
    for (std::size_t j = 0; j < docs.size(); ++j) {
      SCOPED_TRACE(docs[i].ID + docs[j].ID);
      const TextComparisonResult fresh = engine.Check(docs[i], docs[j]);
      EXPECT_EQ(engine.Check(*prepared[i], *prepared[j]), fresh);
      EXPECT_EQ(engine.Check(*foreign[i], *prepared[j]), fresh);
      EXPECT_EQ(elsewhere.Check(docs[i], docs[j], DefaultTextCheckConfig()), fresh);
      EXPECT_EQ(engine.CheckParagraphMatchesOnly(*prepared[i], *foreign[j]),
                engine.CheckParagraphMatchesOnly(docs[i], docs[j]));
    }
  }
  EXPECT_FALSE(engine.Check(docs[2], docs[3]).ParagraphMatchBlocks.empty());
  EXPECT_FALSE(engine.Check(docs[4], docs[5]).MatchBlocks.empty());
}

// Found in prepared documents, both sides of a passage are the stretches of the documents'
// texts at the block's positions, read in place: a comparison of many pairs holds each document's
// text once instead of copies of every passage.
TEST(TextCheckPrepared, PassagesAreReadInPlaceFromTheDocumentTexts) {
  std::uint64_t seed = 43;
  const std::string shared = LinedText(8, 3000);
  const std::string small = Distinct(60);
  struct Case {
    Document left, right;
  };
  const Case cases[] = {
      {Doc("a", LinedText(20, 2000) + "\n" + shared + "\n" + LinedText(21, 2000)),
       PagedDoc("b", {LinedText(22, 1000), shared, "报价1.5万元"})},  // the n-gram road
      {Doc("c", small + "\n" + testing::Random(seed, 80)), Doc("d", testing::Random(seed, 50) + "\n" + small)},
  };
  const TextCheckEngine engine(DefaultTextCheckConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left.ID);
    const auto left = engine.Prepare(c.left);
    const auto right = engine.Prepare(c.right);
    const TextComparisonResult r = engine.Check(*left, *right);
    EXPECT_EQ(r, engine.Check(c.left, c.right));
    ASSERT_FALSE(r.MatchBlocks.empty());
    ASSERT_FALSE(r.ParagraphMatchBlocks.empty());
    auto in_place = [](const PassageText& side, int pos, const std::string& text) {
      const std::u32string chars = common::DecodeUtf8(text);
      const std::string stretch = common::EncodeUtf8(
          std::u32string_view(chars).substr(static_cast<std::size_t>(pos), common::RuneCount(side)));
      return side == stretch && side.data() >= text.data() && side.data() + side.size() <= text.data() + text.size();
    };
    for (const auto* blocks : {&r.MatchBlocks, &r.ParagraphMatchBlocks}) {
      for (const TextMatchBlock& b : *blocks) {
        EXPECT_TRUE(in_place(b.LeftText, b.LeftPos, left->Text())) << b.LeftText;
        EXPECT_TRUE(in_place(b.RightText, b.RightPos, right->Text())) << b.RightText;
      }
    }
  }
}

TEST(TextCheckRoads, HostileTextsGiveAResult) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const std::string bad = "\xFF\xE4\xB8" + Distinct(30) + "\xED\xA0\x80";
  const std::string dots(400, '.');
  for (const char* algorithm : {"edit", "simhash", "auto"}) {
    SCOPED_TRACE(algorithm);
    const TextCheckEngine e = EngineWith(algorithm);
    const auto r = e.Check(Doc("L", bad + "\n" + dots), Doc("R", dots.substr(0, 200) + "\n" + bad));
    EXPECT_FALSE(r.MatchBlocks.empty());
    for (const TextMatchBlock& b : r.MatchBlocks) EXPECT_TRUE(common::IsValidUtf8(b.LeftText));
  }
  std::string tiny;
  for (int i = 0; i < 100000; ++i) tiny += "甲\n";
  // Lines too short to pair, but the texts are one shared run; a text that repeats itself is
  // met on other diagonals too, by runs that read alike on both sides.
  const auto r = engine.Check(Doc("L", tiny), Doc("R", tiny));
  ASSERT_FALSE(r.MatchBlocks.empty());
  EXPECT_EQ(r.MatchBlocks[0].LeftPos, 0);
  EXPECT_EQ(r.MatchBlocks[0].RightPos, 0);
  for (const TextMatchBlock& b : r.MatchBlocks) EXPECT_EQ(b.LeftText, b.RightText);
  EXPECT_EQ(r.Similarity, 1.0);

}

TEST(TextCheckRoads, CheckMultipleKeepsThePairs) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const Document a = Doc("a", Distinct(100));
  const Document b = Doc("b", Distinct(100) + "\n" + Distinct(20, 0x6000));
  const Document empty = Doc("c", "");
  const DocPair pairs[] = {{&a, &b}, {&empty, &a}};
  const auto out = engine.CheckMultiple(pairs);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].DocID1, "a");
  EXPECT_EQ(out[0].DocID2, "b");
  EXPECT_EQ(out[0].Result, engine.Check(a, b));
  EXPECT_EQ(out[0].Error, "");
  EXPECT_EQ(out[1].DocID1, "c");
  EXPECT_EQ(out[1].Result, TextComparisonResult{});
}

}  // namespace
}  // namespace veltrane::check

namespace veltrane::check {
namespace {

TEST(TextCheckLog, LargeRoadWritesItsDebugLines) {
  const auto logger = log::GetLogger();
  const log::LogLevel before = logger->GetLevel();
  logger->SetLevel(log::LogLevel::Debug);
  logger->ClearEntries();
  const std::string para = Distinct(60);
  std::string text;
  for (int i = 0; i < 900; ++i) text += para + "\n";
  TextCheckEngine(DefaultTextCheckConfig()).Check(Doc("L", text), Doc("R", para));
  logger->SetLevel(before);

  std::vector<std::string> lines;
  for (const log::LogEntry& e : logger->GetRecentEntries(0)) lines.insert(lines.begin(), e.Message);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("[CHECK] 大文档路径: runeLen1=54900, runeLen2=60, SimHash相似度=")) << lines[0];
  EXPECT_EQ(lines[1], "[CHECK] 段落匹配: 左侧900段(有效900), 右侧1段(有效1)");
  EXPECT_EQ(lines[2], "[CHECK] Phase1筛选完成: 900个左段落, 总候选对900 (平均每段1.0个)");
  EXPECT_EQ(lines[3], "[CHECK] Phase2比对完成: 生成900个匹配块");
  EXPECT_TRUE(lines[4].starts_with("[CHECK] 段落级匹配完成: 900个匹配块, 耗时=")) << lines[4];
}

}  // namespace
}  // namespace veltrane::check

namespace veltrane::check {
namespace {

TEST(TextCheckEngineUse, ThreadsShareOneEngineAndItsPreparedDocuments) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  std::uint64_t seed = 77;
  const std::string shared = testing::Random(seed, 2000, 300);
  std::vector<Document> docs;
  for (int i = 0; i < 4; ++i) {
    docs.push_back(Doc(std::to_string(i), testing::Random(seed, 500 * (i + 1), 300) + "\n" + shared));
  }
  std::vector<std::shared_ptr<const PreparedText>> prepared;
  for (const Document& d : docs) prepared.push_back(engine.Prepare(d));
  std::vector<TextComparisonResult> expected;
  for (std::size_t i = 0; i < docs.size(); ++i) expected.push_back(engine.Check(docs[i], docs[(i + 1) % docs.size()]));

  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % docs.size();
        if (!(engine.Check(*prepared[i], *prepared[(i + 1) % docs.size()]) == expected[i])) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
  EXPECT_FALSE(expected[0].MatchBlocks.empty());
}

TEST(TextCheckEngineUse, UpdateConfigReplacesTheWindow) {
  TextCheckConfig cfg = DefaultTextCheckConfig();
  cfg.MinMatchWords = 0;
  cfg.Algorithm = "simhash";
  TextCheckEngine engine(cfg);
  // Four shared characters hold windows of 3 but none of 5.
  const Document left = Doc("L", Distinct(4) + Distinct(30, 0x5000));
  const Document right = Doc("R", Distinct(30, 0x6000) + Distinct(4));
  EXPECT_EQ(engine.Check(left, right).MatchBlocks.size(), 1u);
  cfg.NGramSize = 5;
  engine.UpdateConfig(cfg);
  EXPECT_TRUE(engine.Check(left, right).MatchBlocks.empty());
}

}  // namespace
}  // namespace veltrane::check
