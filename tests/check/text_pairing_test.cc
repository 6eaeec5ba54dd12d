// Paragraph pairing: which paragraphs take part, screening, close comparison and the order.
#include <gtest/gtest.h>

#include "algorithm/edit_distance.h"
#include "check/text_check_engine_internal.h"
#include "text_test_util.h"

namespace veltrane::check {
namespace {

using document::Document;
using testing::Distinct;
using testing::Doc;
using testing::PagedDoc;

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

TEST(TextPairing, SameParagraphGivesOneBlockWithBothParagraphs) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const std::string para = Distinct(30);
  const Document left = PagedDoc("L", {"短行", "前言", para});
  const Document right = Doc("R", Distinct(12, 0x6000) + "\n\n  \t" + para + "  ");

  const auto blocks = engine.CheckParagraphMatchesOnly(left, right);
  ASSERT_EQ(blocks.size(), 1u);
  const TextMatchBlock& b = blocks[0];
  EXPECT_EQ(b.MatchWords, 30);
  EXPECT_EQ(b.Similarity, 1.0);
  EXPECT_EQ(b.ParagraphSimilarity, 1.0);
  EXPECT_EQ(b.LeftText, para);
  EXPECT_EQ(b.RightText, para);  // the blanks in front are trimmed away ...
  EXPECT_EQ(b.LeftPos, 6);
  EXPECT_EQ(b.RightPos, 17);  // ... and the position is that of the first character after them
  EXPECT_EQ(b.LeftPage, 3);
  EXPECT_EQ(b.RightPage, 1);
  EXPECT_EQ(b.LeftParagraphIdx, 2);
  EXPECT_EQ(b.RightParagraphIdx, 1);
  EXPECT_EQ(b.LeftParagraphID, document::generateParagraphID("L", 2));
  EXPECT_EQ(b.RightParagraphID, document::generateParagraphID("R", 1));
}

TEST(TextPairing, WhoTakesPartAndWhichLengthsMeet) {
  // Longer than 500 characters a pair is accepted on its screening similarity, which shows the
  // length window without the edit similarity in the way.
  std::uint64_t seed = 11;
  const std::string p600 = testing::Random(seed, 600);
  struct Case {
    const char* name;
    int min_words;
    std::string left, right;
    std::size_t blocks;
  } cases[] = {
      {"10 characters below the minimum", 11, Distinct(10), Distinct(10), 0},
      {"10 characters at the minimum", 10, Distinct(10), Distinct(10), 1},
      {"20 against 100 never meet", 11, Distinct(20), Distinct(100), 0},
      {"600 against 1200: exactly at the limit", 11, p600, p600 + p600, 1},
      {"1200 against 600: one pair resting on both left copies", 11, p600 + p600, p600, 1},
      {"600 against 1201: past the limit", 11, p600, p600 + p600 + "甲", 0},
      {"1201 against 600", 11, p600 + p600 + "甲", p600, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextCheckConfig cfg = DefaultTextCheckConfig();
    cfg.MinMatchWords = c.min_words;
    const TextCheckEngine engine(cfg);
    EXPECT_EQ(engine.CheckParagraphMatchesOnly(Doc("L", c.left), Doc("R", c.right)).size(), c.blocks);
  }
}

TEST(TextPairing, ANearCopiedPairIsShownWholeAndRestsOnItsRuns) {
  // A long pair is accepted on its screening similarity: it is shown as the two whole
  // paragraphs, so that the changes can be seen, and rests only on the stretches between the
  // changed characters.
  std::uint64_t seed = 5;
  const std::string left = testing::Random(seed, 600);
  std::u32string r = common::DecodeUtf8(left);
  for (std::size_t i = 7; i < r.size(); i += 40) r[i] = 0x7000;
  const std::string right = common::EncodeUtf8(r);

  const TextCheckEngine engine(DefaultTextCheckConfig());
  const algorithm::NGramTokenizer tok = algorithm::NewNGramTokenizer(3);
  const algorithm::SimHash sh(64);
  const int d = algorithm::SimHash::HammingDistance(sh.Calculate(tok.Tokenize(left)), sh.Calculate(tok.Tokenize(right)));
  ASSERT_GT(d, 0);
  ASSERT_LE(d, 22);
  const auto blocks = engine.CheckParagraphMatchesOnly(Doc("L", left), Doc("R", right));
  ASSERT_EQ(blocks.size(), 1u);
  const TextMatchBlock& b = blocks[0];
  EXPECT_EQ(b.LeftText, left);
  EXPECT_EQ(b.RightText, right);
  EXPECT_EQ(b.Similarity, 1 - d / 64.0);
  EXPECT_EQ(b.ParagraphSimilarity, 1 - d / 64.0);
  ASSERT_EQ(b.LeftRuns.size(), 15u);  // the 7 characters before the first change are too few
  int words = 0;
  for (const CharSpan& run : b.LeftRuns) {
    words += run.to - run.from;
    const std::u32string l = common::DecodeUtf8(left);
    EXPECT_EQ(l.substr(run.from, run.to - run.from), r.substr(run.from, run.to - run.from));
  }
  EXPECT_EQ(words, 600 - 7 - 15);  // everything but the head and the 15 changed characters
  EXPECT_EQ(b.MatchWords, words);
  // The pair's text similarity counts those stretches only.
  EXPECT_DOUBLE_EQ(engine.Check(Doc("L", left), Doc("R", right)).Similarity, words / 600.0);

  // Two short lines alike in edit similarity (0.65) but without a shared run of 11 characters
  // are not duplicates: no head block of unrelated text.
  const std::string line = Distinct(40);
  std::u32string changed = common::DecodeUtf8(line);
  for (int i = 0; i < 14; ++i) changed[static_cast<std::size_t>(i * 40 / 14)] = 0x7000 + i;
  EXPECT_TRUE(engine.CheckParagraphMatchesOnly(Doc("L", line), Doc("R", common::EncodeUtf8(changed))).empty());
}

TEST(TextPairing, CandidateLimitFollowsTheParagraphCounts) {
  // Every paragraph equals every other, so each left paragraph keeps exactly the limit, and the
  // tie between equal screening similarities goes to the earliest right paragraphs.
  const std::string para = Distinct(12);
  struct Case {
    int left, right, per_left;
  } cases[] = {{100, 100, 10}, {101, 10, 5}, {10, 101, 5}, {501, 10, 3}, {10, 501, 3}};
  const TextCheckEngine engine(DefaultTextCheckConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "x" + std::to_string(c.right));
    const std::vector<std::string> l(static_cast<std::size_t>(c.left), para);
    const std::vector<std::string> r(static_cast<std::size_t>(c.right), para);
    const auto blocks = engine.CheckParagraphMatchesOnly(Doc("L", Lines(l)), Doc("R", Lines(r)));
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(c.left * c.per_left)) << c.left << "x" << c.right;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Equal in similarity and length, the blocks stay in the order they were made.
      EXPECT_EQ(blocks[i].LeftParagraphIdx, static_cast<int>(i) / c.per_left);
      EXPECT_EQ(blocks[i].RightParagraphIdx, static_cast<int>(i) % c.per_left);
    }
  }
}

TEST(TextPairing, BlocksAreOrderedBySimilarityThenLength) {
  const std::string short_same = Distinct(20, 0x5000);
  const std::string long_same = Distinct(40, 0x5100);
  std::u32string near = common::DecodeUtf8(Distinct(30, 0x5200));
  near[15] = 0x7000;  // one change: similarity 29/30, two runs
  const std::string near_left = Distinct(30, 0x5200);
  const std::string near_right = common::EncodeUtf8(near);

  const TextCheckEngine engine(DefaultTextCheckConfig());
  const auto blocks = engine.CheckParagraphMatchesOnly(Doc("L", Lines({near_left, short_same, long_same})),
                                                       Doc("R", Lines({long_same, near_right, short_same})));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].LeftText, long_same);
  EXPECT_EQ(blocks[1].LeftText, short_same);
  EXPECT_EQ(blocks[2].ParagraphSimilarity, 1 - 1 / 30.0);
  EXPECT_EQ(blocks[2].LeftText, near_left);
  EXPECT_EQ(blocks[2].RightText, near_right);
  EXPECT_EQ(blocks[2].MatchWords, 29);
  EXPECT_EQ(blocks[2].LeftRuns, (std::vector<CharSpan>{{0, 15}, {16, 30}}));
}

TEST(TextPairing, PassageThresholdFallsBackToTheSimilarityThreshold) {
  std::u32string a = common::DecodeUtf8(Distinct(40));
  std::u32string b = a;
  for (std::size_t i = 0; i < 18; ++i) b[i * 2 + 1] = 0x7000 + static_cast<char32_t>(i);  // similarity 0.55
  TextCheckConfig cfg = DefaultTextCheckConfig();
  EXPECT_TRUE(TextCheckSteps(cfg).findLCSBlocksForParagraphs(common::EncodeUtf8(a), common::EncodeUtf8(b), 0, 0, 0).empty());
  cfg.ParagraphThreshold = 0;
  const auto blocks =
      TextCheckSteps(cfg).findLCSBlocksForParagraphs(common::EncodeUtf8(a), common::EncodeUtf8(b), 0, 0, 0);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(blocks[0].Similarity, 0.55);
}

TEST(TextPairing, HostileInputStaysCheap) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  // 100,000 one-character paragraphs: none takes part.
  std::string tiny;
  for (int i = 0; i < 100000; ++i) tiny += "甲\n";
  EXPECT_TRUE(engine.CheckParagraphMatchesOnly(Doc("L", tiny), Doc("R", tiny)).empty());

  // One paragraph of 300,000 characters on each side: one block for the whole pair.
  std::uint64_t seed = 3;
  const std::string huge = testing::Random(seed, 300000);
  const auto whole = engine.CheckParagraphMatchesOnly(Doc("L", huge), Doc("R", huge));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].MatchWords, 300000);

  // Rows of dots and invalid bytes.
  const std::string dots(400, '.');
  const std::string bad = "\xFF\xFE" + Distinct(20) + "\xC0";
  const auto rows = engine.CheckParagraphMatchesOnly(Doc("L", Lines({dots, dots, bad})), Doc("R", Lines({dots, bad})));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].LeftText, "\xEF\xBF\xBD\xEF\xBF\xBD" + Distinct(20) + "\xEF\xBF\xBD");
  EXPECT_EQ(rows[2].MatchWords, 23);
}

TEST(TextPairing, EmptyDocumentGivesNothing) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  EXPECT_TRUE(engine.CheckParagraphMatchesOnly(Doc("L", ""), Doc("R", Distinct(30))).empty());
  EXPECT_TRUE(engine.CheckParagraphMatchesOnly(Doc("L", Distinct(30)), PagedDoc("R", {"", ""})).empty());
}

}  // namespace
}  // namespace veltrane::check

namespace veltrane::check {
namespace {

// Pairing as the rule states it: every pair screened in order, candidates sorted stably.
std::vector<TextMatchBlock> PlainPairing(const TextCheckSteps& engine, const document::DocumentParagraphs& lp,
                                         const document::DocumentParagraphs& rp) {
  struct Info {
    const document::Paragraph* p;
    std::string content;
    int chars, start;
    std::uint64_t hash;
    bool tokenized;
  };
  const algorithm::NGramTokenizer tok = algorithm::NewNGramTokenizer(engine.Config.NGramSize);
  const algorithm::SimHash sh(64);
  const auto infos = [&](const document::DocumentParagraphs& d) {
    std::vector<Info> out;
    for (const auto& p : d.Paragraphs) {
      const std::string c(common::TrimSpace(p.Content));
      const int chars = testing::Chars(c);
      if (c.empty() || chars < engine.Config.MinMatchWords) continue;
      const auto t = tok.Tokenize(c);
      out.push_back({&p, c, chars, static_cast<int>(p.StartPos) + countLeadingWhitespace(p.Content),
                     t.empty() ? 0 : sh.Calculate(t), !t.empty()});
    }
    return out;
  };
  const auto left = infos(lp);
  const auto right = infos(rp);
  const double thr = engine.Config.PassageThreshold();
  std::size_t limit = (left.size() <= 100 && right.size() <= 100) ? 10 : 5;
  if (left.size() > 500 || right.size() > 500) limit = 3;
  const double length_limit = std::min(1 - thr + 0.1, 0.8);
  const algorithm::EditDistance ed;
  std::vector<TextMatchBlock> blocks;
  for (const Info& l : left) {
    std::vector<std::pair<const Info*, double>> cands;
    for (const Info& r : right) {
      const int s = std::min(l.chars, r.chars), g = std::max(l.chars, r.chars);
      if (s == 0 || static_cast<double>(g - s) / g > length_limit) continue;
      double sim = 0.5;
      if (l.tokenized && r.tokenized) {
        const int d = algorithm::SimHash::HammingDistance(l.hash, r.hash);
        if (d > 22) continue;
        sim = 1 - static_cast<double>(d) / 64;
      }
      if (sim < 0.8 * thr) continue;
      cands.push_back({&r, sim});
    }
    std::stable_sort(cands.begin(), cands.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    if (cands.size() > limit) cands.resize(limit);
    for (const auto& [r, screen] : cands) {
      const double sim = (l.chars > 500 || r->chars > 500) ? screen : ed.Similarity(l.content, r->content);
      if (sim < thr) continue;
      // One block of the two whole paragraphs resting on their runs.
      const auto runs = engine.findLCSBlocksForParagraphs(l.content, r->content, l.start, r->start, sim);
      if (runs.empty()) continue;
      TextMatchBlock b;
      for (const TextMatchBlock& run : runs) {
        b.LeftRuns.push_back({run.LeftPos, run.LeftPos + run.MatchWords});
        b.MatchWords += run.MatchWords;
      }
      std::sort(b.LeftRuns.begin(), b.LeftRuns.end(), [](const CharSpan& x, const CharSpan& y) { return x.from < y.from; });
      b.LeftText = l.content;
      b.RightText = r->content;
      b.LeftPos = l.start;
      b.RightPos = r->start;
      b.Similarity = sim;
      {
        b.LeftParagraphIdx = static_cast<int>(l.p->Index);
        b.LeftParagraphID = l.p->ID;
        b.RightParagraphIdx = static_cast<int>(r->p->Index);
        b.RightParagraphID = r->p->ID;
        b.LeftPage = static_cast<int>(l.p->PageNo);
        b.RightPage = static_cast<int>(r->p->PageNo);
        b.ParagraphSimilarity = sim;
        blocks.push_back(std::move(b));
      }
    }
  }
  std::stable_sort(blocks.begin(), blocks.end(), [](const TextMatchBlock& x, const TextMatchBlock& y) {
    if (x.ParagraphSimilarity != y.ParagraphSimilarity) return x.ParagraphSimilarity > y.ParagraphSimilarity;
    return x.MatchWords > y.MatchWords;
  });
  return blocks;
}

TEST(TextPairing, FastScreeningKeepsThePlainRulesResult) {
  // Paragraphs from a small vocabulary, so that SimHash distances spread around the cut of 22,
  // and lengths around the window edges; some copied, some cut short.
  std::uint64_t seed = 123;
  const auto para = [&](int words) {
    std::string p;
    for (int w = 0; w < words; ++w) p += testing::Random(seed, 2, 40);
    return p;
  };
  for (int n : {60, 130, 520}) {
    std::vector<std::string> l, r;
    for (int i = 0; i < n; ++i) l.push_back(para(4 + static_cast<int>(seed % 40)));
    for (int i = 0; i < n; ++i) {
      const std::string& src = l[static_cast<std::size_t>((i * 7) % n)];
      r.push_back(i % 3 == 0 ? src : i % 3 == 1 ? "  " + src.substr(0, src.size() / 2) : para(5 + i % 30));
    }
    for (int threshold : {60, 40}) {
      SCOPED_TRACE(std::to_string(n) + " paragraphs, threshold " + std::to_string(threshold));
      TextCheckConfig cfg = DefaultTextCheckConfig();
      cfg.ParagraphThreshold = threshold;
      const TextCheckSteps engine(cfg);
      const document::ParagraphParser parser("\n");
      const auto lp = parser.ParseParagraphs(Doc("L", Lines(l)));
      const auto rp = parser.ParseParagraphs(Doc("R", Lines(r)));
      const auto fast = engine.calculateCrossParagraphMatches(lp, rp);
      EXPECT_FALSE(fast.empty());
      EXPECT_EQ(fast, PlainPairing(engine, lp, rp));
    }
  }
}

}  // namespace
}  // namespace veltrane::check
