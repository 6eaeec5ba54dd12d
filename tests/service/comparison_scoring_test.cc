#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "service/compare/check_service.h"
#include "service/compare/pair_scoring.h"
#include "service/compare/pairing.h"
#include "common/utf8.h"
#include "service_test_support.h"

namespace veltrane::service {
namespace {

using testing::Distinct;
using testing::MakeDoc;

// A pair scored with the default text engine and no picture or property engine.
ComparisonResult Score(const document::DocumentPtr& a, const document::DocumentPtr& b, const ComparisonConfig& cfg,
                       const comparisonSettings& s) {
  static const auto engine = testing::DefaultEngine();
  PairScorers scorers;
  scorers.text = engine.get();
  return ScorePair(a, b, cfg, s, scorers);
}

TEST(OverallSimilarity, WeightsMoveToTextWhenPropertiesAreZeroOrNoPictureCountsAndTheSumIsClamped) {
  using enum ImageWeight;
  struct Case {
    double text, image, meta;
    ImageWeight images;
    double want;
  } cases[] = {
      {0.5, 1.0, 0, kPictures, 0.6},  {1.0, 1.0, 1.0, kPictures, 1.0}, {3.0, 0, 0, kToText, 1.0},  // clamp
      {-1, 0, 0, kPictures, 0},
      // No picture counts (none shared, or the image check off): the image weight goes to the
      // text, so a copy is "高".
      {1.0, 0, 0, kToText, 1.0},      {1.0, 0, 0.5, kToText, 0.925}, {0.5, 0, 0.2, kToText, 0.455},
      {1.0, 1.0, 0.2, kToText, 0.88},
      // A shared picture only raises the score: below the text it weighs as the text does.
      {1.0, 0.9, 0, kPictures, 1.0},  {0.9, 0.95, 0.5, kPictures, 0.585 + 0.19 + 0.075},
      {0.9, 0.5, 0.5, kPictures, 0.765 + 0.075},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(weightedSimilarity(c.text, c.image, c.meta, c.images), c.want, 1e-12)
        << c.text << " " << c.image << " " << c.meta << " " << static_cast<int>(c.images);
  }
}

// With the property check off the properties are not compared: whatever the two documents'
// formats, sizes and counts (which unrelated bids of one procurement share), they give nothing.
TEST(ScoreProperties, TheCheckSwitchedOffComparesNothing) {
  auto doc = [](std::string format, std::int64_t size, std::int64_t pages, const char* author) {
    auto d = MakeDoc("x", "t");
    d->Format = std::move(format);
    d->Size = size;
    d->Metadata.PageCount = pages;
    d->Metadata.WordCount = 40000;
    d->Metadata.Author = author;
    return d;
  };
  struct Case {
    document::DocumentPtr a, b;
  } cases[] = {
      {doc("docx", 1000, 30, "张伟"), doc("docx", 1000, 30, "张伟")},  // one author, one size
      {doc("docx", 52000, 31, "张伟"), doc("docx", 48000, 29, "李娜")},
      {doc("pdf", 52000, 31, ""), doc("pdf", 51000, 31, "")},
  };
  ComparisonConfig off;
  off.EnableMetadataCheck = false;
  for (const auto& c : cases) {
    for (const auto& settings : {std::optional<check::MetadataCheckConfig>(), std::optional(check::DefaultMetadataCheckConfig())}) {
      const PropertyOutcome got = ScoreProperties(*c.a, *c.b, off, settings, nullptr);
      EXPECT_EQ(got.similarity, 0);
      EXPECT_EQ(got.result, nullptr);
      EXPECT_FALSE(got.anomaly);
      EXPECT_TRUE(got.matched.empty());
    }
  }
  // Switched on, the same author counts.
  ComparisonConfig on;
  on.EnableMetadataCheck = true;
  const PropertyOutcome same = ScoreProperties(*cases[0].a, *cases[0].b, on, check::DefaultMetadataCheckConfig(), nullptr);
  ASSERT_NE(same.result, nullptr);
  EXPECT_GT(same.similarity, 0.9);
}

TEST(ComparePair, EmptyTextKeepsOnlyIdentityAndProperties) {
  auto a = MakeDoc("a", "");
  auto b = MakeDoc("b", testing::FillerText(1, 300));
  a->Metadata.Author = b->Metadata.Author = "张伟";
  comparisonSettings s;
  s.text = check::DefaultTextCheckConfig();
  s.metadata = check::DefaultMetadataCheckConfig();
  ComparisonConfig cfg;
  cfg.EnableMetadataCheck = true;
  const auto r = Score(a, b, cfg, s);
  EXPECT_EQ(r.LeftDocID, "a");
  EXPECT_EQ(r.RightDoc, b);
  EXPECT_GT(r.MetaSimilarity, 0);  // one author
  EXPECT_EQ(r.Similarity, 0);
  EXPECT_TRUE(r.TextMatches.empty());
}

TEST(ComparePair, IdenticalTextsShareTheirWholeTextAndUnrelatedOnesNothing) {
  const std::string text = testing::FillerText(7, 800);
  auto a = MakeDoc("a", text);
  auto b = MakeDoc("b", text);
  auto c = MakeDoc("c", testing::FillerText(99, 800));
  comparisonSettings s;
  s.text = check::DefaultTextCheckConfig();
  ComparisonConfig cfg;
  cfg.MinMatchWords = 11;
  const auto same = Score(a, b, cfg, s);
  EXPECT_FALSE(same.TextMatches.empty());
  EXPECT_GT(same.TotalMatchWords, 0);
  EXPECT_NEAR(same.TextSimilarity, 1.0, 1e-9);
  // The image and property checks off: the text alone makes the score, so a copy is "高".
  EXPECT_NEAR(same.Similarity, 1.0, 1e-9);

  const auto other = Score(a, c, cfg, s);
  EXPECT_TRUE(other.TextMatches.empty());
  EXPECT_TRUE(other.NumericMatches.empty());
  EXPECT_EQ(other.TotalMatchWords, 0);
}

// Two bids whose whole texts differ (their fingerprints lie far apart, which once left them to
// paragraph pairing alone) sharing short passages set inside different host paragraphs, one of
// them with its punctuation in full-width forms on one side and ASCII on the other.
TEST(ComparePair, PassagesInsideOtherParagraphsAreReportedWhateverTheWholeTexts) {
  comparisonSettings s;
  s.text = check::DefaultTextCheckConfig();
  ComparisonConfig cfg;
  cfg.MinMatchWords = 11;
  cfg.NGramSize = 3;
  struct Passage {
    const char* name;
    std::string left, right;
  } passages[] = {
      {"30 characters", Distinct(0x4000, 30), Distinct(0x4000, 30)},
      {"80 characters", Distinct(0x4100, 80), Distinct(0x4100, 80)},
      {"full-width against half-width punctuation",
       Distinct(0x4200, 12) + "，" + Distinct(0x4210, 12) + "：（" + Distinct(0x4220, 12) + "）。",
       Distinct(0x4200, 12) + "," + Distinct(0x4210, 12) + ":(" + Distinct(0x4220, 12) + ")."},
  };
  // A bid: filler lines of its own, each passage inside a line of them, between two characters
  // only this bid has, and an amount.
  auto bid = [&](unsigned seed, bool left_forms, bool with_passages) {
    std::string text;
    for (const Passage& p : passages) {
      text += testing::ProseText(seed * 10 + 1, 130) + Distinct(0x4400 + static_cast<int>(seed), 1);
      if (with_passages) text += left_forms ? p.left : p.right;
      text += Distinct(0x4500 + static_cast<int>(seed), 1) + testing::ProseText(seed * 10 + 2, 130);
      ++seed;
    }
    return text + "\n报价15000元\n" + testing::ProseText(seed, 400);
  };
  auto a = MakeDoc("a", bid(1, true, true));
  auto b = MakeDoc("b", bid(20, false, true));
  auto c = MakeDoc("c", bid(40, true, false));

  const auto copied = Score(a, b, cfg, s);
  for (const Passage& p : passages) {
    SCOPED_TRACE(p.name);
    const bool found = std::any_of(copied.TextMatches.begin(), copied.TextMatches.end(), [&](const auto& blk) {
      return blk.LeftText == p.left && blk.RightText == p.right;
    });
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(copied.TextMatches.size(), 3u);
  EXPECT_GT(copied.TotalMatchWords, 0);
  EXPECT_GT(copied.TextSimilarity, 0);
  ASSERT_EQ(copied.NumericMatches.size(), 1u);
  EXPECT_EQ(copied.NumericMatches[0].LeftText, "15000元");

  const auto clean = Score(a, c, cfg, s);
  EXPECT_TRUE(clean.TextMatches.empty());
  EXPECT_TRUE(clean.ParagraphMatches.empty());
  EXPECT_EQ(clean.TextSimilarity, 0);
  EXPECT_LT(clean.Similarity, copied.Similarity);
}

TEST(PairGeneration, EveryModeAndUnknownModes) {
  std::vector<document::DocumentPtr> docs;
  for (int i = 0; i < 4; ++i) docs.push_back(MakeDoc("d" + std::to_string(i), "x"));
  auto ids = [](const std::vector<DocumentPair>& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) out.push_back(p.Left->ID + "-" + p.Right->ID);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(generatePairs(kModeOneToOne, docs)), V{"d0-d1"});
  EXPECT_EQ(ids(generatePairs(kModeOneToMany, docs)), (V{"d0-d1", "d0-d2", "d0-d3"}));
  EXPECT_EQ(ids(generatePairs(kModeManyToMany, docs)), (V{"d0-d1", "d0-d2", "d0-d3", "d1-d2", "d1-d3", "d2-d3"}));
  std::vector<document::DocumentPtr> one{docs[0]};
  EXPECT_TRUE(generatePairs(kModeOneToOne, one).empty());
  EXPECT_TRUE(generatePairs(kModeOneToMany, one).empty());
  EXPECT_TRUE(generatePairs(kModeManyToMany, one).empty());
}

TEST(Recall, FindsAPlantedCopyAmongTwelveDocumentsWithFixedSeeds) {
  std::vector<std::uint64_t> seeds;
  for (std::uint64_t i = 0; i < 128; ++i) seeds.push_back(i * 0x9E3779B97F4A7C15ull + 17);
  RecallIndex index(3, DefaultRecallConfig(), seeds);
  const std::string copied = testing::FillerText(1234, 1500);
  for (int i = 0; i < 12; ++i) {
    std::string text = testing::FillerText(100 + i, 1500);
    if (i == 2) text = copied;
    if (i == 10) text = copied;
    if (i == 5) text.clear();
    index.AddDocument(MakeDoc("doc_" + std::to_string(i), text));
  }
  index.AddDocument(MakeDoc("doc_2", "ignored: same identifier"));
  const auto pairs = index.Recall();
  bool planted = false;
  for (const auto& p : pairs) {
    EXPECT_NE(p.Left->ID, "doc_5");
    EXPECT_NE(p.Right->ID, "doc_5");
    EXPECT_LT(p.Left->ID, p.Right->ID);
    // Byte order: "doc_10" sorts before "doc_2".
    if (p.Left->ID == "doc_10" && p.Right->ID == "doc_2") planted = true;
  }
  EXPECT_TRUE(planted);
  const auto stats = index.Stats(static_cast<int>(pairs.size()));
  EXPECT_EQ(stats.docCount, 12);
  EXPECT_EQ(stats.fullPairCount, 66);
  EXPECT_NEAR(stats.reductionRatio, 1 - pairs.size() / 66.0, 1e-12);
}

// Texts over a dozen characters share most of their three-character grams but no passage:
// whether a pair is a candidate rests on the MinHash bands alone, the route that hangs on seeds.
std::string GramSoup(std::uint64_t seed, int chars) {
  static const char32_t kAlphabet[] = U"甲乙丙丁戊己庚辛壬癸子丑";
  std::u32string out;
  for (int i = 0; i < chars; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    out.push_back(i % 60 == 59 ? U'\n' : kAlphabet[(seed >> 33) % 12]);
  }
  return common::EncodeUtf8(out);
}

TEST(Recall, TheSameSetGivesTheSamePairsInEveryRun) {
  std::vector<document::DocumentPtr> docs;
  for (int i = 0; i < 16; ++i) docs.push_back(MakeDoc("doc_" + std::to_string(i), GramSoup(50 + i, 2400)));
  auto recall = [&docs] {
    RecallIndex index(3, DefaultRecallConfig());
    index.SetMinMatchWords(40);
    for (const auto& d : docs) index.AddDocument(d);
    std::vector<std::string> keys;
    for (const auto& p : index.Recall()) keys.push_back(p.Left->ID + "|" + p.Right->ID);
    return keys;
  };
  const auto first = recall();
  std::printf("%zu of 120 pairs\n", first.size());
  // Neither none nor all: the bands decide for some pairs.
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), 120u);
  for (int run = 0; run < 4; ++run) EXPECT_EQ(recall(), first) << "run " << run;
}

}  // namespace
}  // namespace veltrane::service
