// Comparisons run end to end through the real engines: how the comparison's own settings reach
// the text comparer, the image comparer over indexed pictures, and the tender-text filter's
// effect on the risk counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "common/utf8.h"
#include "core/task_scheduler.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/bidding_filter.h"
#include "service_test_support.h"
#include "testing/pictures.h"

namespace veltrane::service {
namespace {

using namespace std::chrono_literals;
using testing::Distinct;
using testing::MakeDoc;
using veltrane::testing::StoredPicture;
using testing::MemoryDocSource;

using RealComparison = testing::ComparisonRun;

TEST_F(RealComparison, MinMatchWordsZeroKeepsShortBlocks) {
  // A long shared stretch keeps the pair on the full check; a five-character passage stands
  // apart between stretches that differ.
  const std::string shared = Distinct(0, 1500);
  const std::string five = Distinct(2000, 5);
  auto left = MakeDoc("l", shared + Distinct(3000, 8) + five + Distinct(4000, 8));
  auto right = MakeDoc("r", shared + Distinct(5000, 8) + five + Distinct(6000, 8));
  struct Case {
    int min_words;
    bool short_blocks;
  } cases[] = {{0, true}, {11, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min_words);
    ComparisonConfig cfg;
    cfg.MinMatchWords = c.min_words;
    const auto res = Run({left, right}, cfg);
    ASSERT_EQ(res.Results.size(), 1u);
    const auto& blocks = res.Results[0]->TextMatches;
    ASSERT_FALSE(blocks.empty());
    const bool has_short = std::any_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.MatchWords < 11; });
    EXPECT_EQ(has_short, c.short_blocks);
    const bool has_five = std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return b.LeftText == five; });
    EXPECT_EQ(has_five, c.short_blocks);
  }
}

// Six bids fill in one form line; two of them copy a passage from each other, three others
// another. The form line, a sentence, is held by most bids: it counts for no pair and is marked
// as such; three bidders sharing a passage are no "most", and their passage counts.
TEST_F(RealComparison, TextMostBidsHoldCountsForNoPair) {
  const std::string form = Distinct(0x3000, 30);
  const std::string pair_passage = Distinct(0x3100, 60);
  const std::string trio_passage = Distinct(0x3200, 60);
  std::vector<document::DocumentPtr> docs;
  for (unsigned i = 0; i < 6; ++i) {
    std::string text = testing::ProseText(i + 1, 2000) + "\n" + form + "\n";
    if (i < 2) text += pair_passage + "\n";
    if (i >= 2 && i < 5) text += trio_passage + "\n";
    docs.push_back(MakeDoc("b" + std::to_string(i), text + testing::ProseText(i + 20, 2000)));
  }
  ComparisonConfig cfg;
  cfg.Mode = kModeManyToMany;
  cfg.MinMatchWords = 11;
  const auto res = Run(docs, cfg);
  ASSERT_EQ(res.Results.size(), 15u);
  for (const auto& r : res.Results) {
    SCOPED_TRACE(r->LeftDocID + " " + r->RightDocID);
    const int a = r->LeftDocID[1] - '0';
    const int b = r->RightDocID[1] - '0';
    const bool pair = a < 2 && b < 2;
    const bool trio = a >= 2 && a < 5 && b >= 2 && b < 5;
    if (pair || trio) {
      EXPECT_NEAR(r->TextSimilarity, 60.0 / 4060, 0.002);
    } else {
      EXPECT_EQ(r->TextSimilarity, 0.0);
    }
    bool form_listed = false;
    for (const auto& blk : r->ParagraphMatches) {
      if (blk.LeftText.view() == form) {
        form_listed = true;
        EXPECT_EQ(blk.SharedByMostBidsRatio, 1.0);
      } else {
        EXPECT_EQ(blk.SharedByMostBidsRatio, 0.0) << blk.LeftText;
      }
    }
    EXPECT_TRUE(form_listed);
  }
}

// Four copies of one bid among five: the section they share is held by most bids, labelled so,
// and still counts, since such a ring is what the check is for; the odd bid shares nothing.
TEST_F(RealComparison, ARingOfMostBidsStillScoresItsSharedSection) {
  const std::string section = testing::ProseText(90, 1500);
  std::vector<document::DocumentPtr> docs;
  for (unsigned i = 0; i < 5; ++i) {
    std::string text = testing::ProseText(i + 1, 800) + "\n";
    if (i < 4) text += section + "\n";
    docs.push_back(MakeDoc("b" + std::to_string(i), text + testing::ProseText(i + 20, 800)));
  }
  ComparisonConfig cfg;
  cfg.Mode = kModeManyToMany;
  cfg.MinMatchWords = 11;
  const auto res = Run(docs, cfg);
  ASSERT_EQ(res.Results.size(), 10u);
  for (const auto& r : res.Results) {
    SCOPED_TRACE(r->LeftDocID + " " + r->RightDocID);
    const bool ring = r->LeftDocID != "b4" && r->RightDocID != "b4";
    if (!ring) {
      EXPECT_LT(r->TextSimilarity, 0.05);
      continue;
    }
    EXPECT_GT(r->TextSimilarity, 0.4);
    ASSERT_FALSE(r->ParagraphMatches.empty());
    EXPECT_GT(r->ParagraphMatches.front().SharedByMostBidsRatio, 0.9);
  }
}

TEST_F(RealComparison, ParagraphThresholdZeroMeansTheEnginesSixty) {
  // Two paragraph pairs, 70 % and 55 % alike (a run of 30 or 45 of 100 characters replaced):
  // at 60 only the first is paired, at 50 both. A 0 taken as it stands would let the engine fall
  // back to its similarity threshold of 0.5 and pair both.
  const std::string p70 = Distinct(0, 100), p55 = Distinct(200, 100);
  const std::string e70 = Distinct(0, 35) + Distinct(6000, 30) + Distinct(65, 35);
  const std::string e55 = Distinct(200, 28) + Distinct(7000, 45) + Distinct(273, 27);
  auto left = MakeDoc("l", Distinct(400, 200) + "\n" + p70 + "\n" + p55 + "\n" + Distinct(600, 200));
  auto right = MakeDoc("r", Distinct(900, 200) + "\n" + e70 + "\n" + e55 + "\n" + Distinct(1100, 200));
  struct Case {
    int threshold;
    bool paired70, paired55;
  } cases[] = {{75, false, false}, {0, true, false}, {50, true, true}, {0, true, false}, {60, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    ComparisonConfig cfg;
    cfg.MinMatchWords = 11;
    cfg.ParagraphThreshold = c.threshold;
    const auto res = Run({left, right}, cfg);
    ASSERT_EQ(res.Results.size(), 1u);
    const auto& paras = res.Results[0]->ParagraphMatches;
    // A pair's blocks are its common runs; each carries the paragraph index and the pair's
    // similarity (the whole-text runs listed beside them carry none).
    auto paired = [&](int idx) {
      return std::any_of(paras.begin(), paras.end(), [&](const auto& b) {
        return b.LeftParagraphIdx == idx && b.RightParagraphIdx == idx && b.ParagraphSimilarity > 0;
      });
    };
    EXPECT_EQ(paired(1), c.paired70);
    EXPECT_EQ(paired(2), c.paired55);
  }
}

TEST_F(RealComparison, ASharedPictureScoresWithTheRealImageEngine) {
  auto images = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  service->SetImageCheckEngine(images);
  const std::string text = testing::FillerText(3, 400);
  struct Case {
    const char* name;
    std::uint32_t left_seed, right_seed;
    bool enable;
    bool matched;
    double similarity;
  } cases[] = {
      // Equal texts, the property check off. A pair that shares no picture scores as one without
      // pictures (the image's share goes to the text), and so does a pair whose pictures were not
      // compared: a copy is "高" with the image check on or off.
      {"the same picture in both", 7, 7, true, true, 1.0},
      {"different pictures", 7, 8, true, false, 1.0},
      {"image check off", 7, 7, false, false, 1.0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string l = "l" + std::to_string(n), r = "r" + std::to_string(n++);
    ASSERT_TRUE(images->AddImages(l, {StoredPicture("logo", c.left_seed)}));
    ASSERT_TRUE(images->AddImages(r, {StoredPicture("logo", c.right_seed)}));
    ComparisonConfig cfg;
    cfg.MinMatchWords = 11;
    cfg.EnableImageCheck = c.enable;
    const auto res = Run({MakeDoc(l, text), MakeDoc(r, text)}, cfg);
    ASSERT_EQ(res.Results.size(), 1u);
    const auto& pair = *res.Results[0];
    EXPECT_EQ(pair.ImageSimilarity > 0, c.matched);
    EXPECT_EQ(pair.TotalImageMatches > 0, c.matched);
    EXPECT_EQ(pair.ImageMatches.size(), c.matched ? 1u : 0u);
    EXPECT_NEAR(pair.Similarity, c.similarity, 1e-9);
    if (c.matched) {
      EXPECT_EQ(pair.ImageMatches[0].LeftDocID, l);
      EXPECT_EQ(pair.ImageMatches[0].RightDocID, r);
    }
  }
}

// Pictures that another process stored with the documents are indexed once per document: the
// first comparison with images reads them, later ones find them in the index, and a document
// whose pictures this process indexed at import is not read at all.
TEST_F(RealComparison, StoredPicturesAreIndexedOncePerDocument) {
  auto images = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  ASSERT_TRUE(images->AddImages("here", {StoredPicture("img_0", 7)}));
  std::mutex mu;
  std::map<std::string, int> reads;
  service = NewCheckService(testing::DefaultEngine(), scheduler, common::SystemClock(),
                            {.imageEngine = images,
                             .storedPictures = [&](const std::string& project, const std::string& doc) {
                               EXPECT_EQ(project, "p");
                               std::lock_guard lock(mu);
                               ++reads[doc];
                               return std::vector<document::Image>{StoredPicture("img_0", 7)};
                             }});
  const std::string text = testing::FillerText(3, 400);
  struct Case {
    bool enable;
    std::size_t matched_pairs;
  } cases[] = {{false, 0}, {true, 3}, {true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enable);
    ComparisonConfig cfg;
    cfg.Mode = kModeManyToMany;
    cfg.MinMatchWords = 11;
    cfg.EnableImageCheck = c.enable;
    const auto res = Run({MakeDoc("here", text), MakeDoc("there", text), MakeDoc("elsewhere", text)}, cfg);
    ASSERT_EQ(res.Results.size(), 3u);
    std::size_t matched = 0;
    for (const auto& pair : res.Results) {
      if (pair->ImageMatches.size() == 1 && pair->ImageSimilarity == 1) ++matched;
    }
    EXPECT_EQ(matched, c.matched_pairs);
  }
  EXPECT_EQ(reads, (std::map<std::string, int>{{"elsewhere", 1}, {"there", 1}}));
  for (const char* doc : {"here", "there", "elsewhere"}) EXPECT_EQ(images->Index->GetImageCountByDocID(doc), 1) << doc;
}

TEST_F(RealComparison, TextCopiedFromTheTenderLosesItsHighRiskAfterTheFilter) {
  auto images = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  service->SetImageCheckEngine(images);
  const std::string tender_text = testing::FillerText(3, 600);
  auto source = std::make_shared<MemoryDocSource>();
  source->docs.push_back(MakeDoc("tender", tender_text, document::kDocTypeBidding));
  // Each pair shares its text and a picture, which lifts it above 0.8 before the filter.
  struct Case {
    const char* name;
    std::string text;
    bool filter;
    bool high_after;
  } cases[] = {
      {"tender text, no filter", tender_text, false, true},
      {"tender text, filtered", tender_text, true, false},
      {"text of the bidders' own, filtered", testing::FillerText(9, 600), true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->SetBiddingFilterService(c.filter ? NewBiddingFilterService(source) : nullptr);
    const std::string l = "bl" + std::to_string(n), r = "br" + std::to_string(n++);
    ASSERT_TRUE(images->AddImages(l, {StoredPicture("seal", 21)}));
    ASSERT_TRUE(images->AddImages(r, {StoredPicture("seal", 21)}));
    ComparisonConfig cfg;
    cfg.MinMatchWords = 11;
    cfg.EnableImageCheck = true;
    // The tender document comes with the bids, as a project's documents do; it is not compared.
    const auto res = Run({source->docs[0], MakeDoc(l, c.text), MakeDoc(r, c.text)}, cfg);
    ASSERT_EQ(res.Results.size(), 1u);
    const auto& pair = *res.Results[0];
    EXPECT_EQ(pair.LeftDocID, l);
    EXPECT_EQ(res.HighRiskCount, c.high_after ? 1 : 0);
    EXPECT_EQ(IsHighRisk(pair.Similarity), c.high_after);
    EXPECT_EQ(pair.BiddingFilterEnabled, c.filter);
    if (c.filter) {
      EXPECT_TRUE(IsHighRisk(pair.OriginalSimilarity));
      EXPECT_EQ(pair.BiddingFilteredBlocks > 0, !c.high_after);
    }
  }
}

// Twelve bids, so candidate recall chooses the pairs, of which two share one 200-character
// passage set inside lines of their own and nothing else: neither their blocks nor their
// n-gram sets are alike, yet the pair is scored, reports the passage and ranks first.
TEST_F(RealComparison, RecallKeepsAPairThatSharesOnePassage) {
  const std::string passage = Distinct(0x4000, 200);
  std::vector<document::DocumentPtr> docs;
  for (int i = 0; i < 12; ++i) {
    std::string text = testing::ProseText(100 + static_cast<unsigned>(i), 1500) + Distinct(0x4400 + i, 1);
    if (i == 3 || i == 8) text += passage;
    text += Distinct(0x4500 + i, 1) + testing::ProseText(200 + static_cast<unsigned>(i), 1500);
    docs.push_back(MakeDoc("doc_" + std::to_string(i), text));
  }
  ComparisonConfig cfg;
  cfg.Mode = kModeManyToMany;
  cfg.MinMatchWords = 11;
  cfg.NGramSize = 3;
  const auto res = Run(docs, cfg);
  ASSERT_FALSE(res.Results.empty());
  EXPECT_LT(res.TotalPairs, 66);  // recall ran
  auto ranked = res.Results;
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x->Similarity > y->Similarity; });
  const ComparisonResult& top = *ranked[0];
  EXPECT_EQ(top.LeftDocID, "doc_3");
  EXPECT_EQ(top.RightDocID, "doc_8");
  ASSERT_EQ(top.TextMatches.size(), 1u);
  EXPECT_EQ(top.TextMatches[0].LeftText, passage);
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    EXPECT_LT(ranked[i]->Similarity, top.Similarity);
    EXPECT_TRUE(ranked[i]->TextMatches.empty()) << ranked[i]->LeftDocID << " " << ranked[i]->RightDocID;
    EXPECT_TRUE(ranked[i]->ParagraphMatches.empty());
  }
}

// A tender document with a paragraph that every one of four bids copies; bids 1 and 2 also
// share `own`.
struct TenderAndBids {
  std::string tender_para = Distinct(0x4800, 300);
  std::string own = Distinct(0x4000, 200);
  std::shared_ptr<MemoryDocSource> source = std::make_shared<MemoryDocSource>();
  std::vector<document::DocumentPtr> docs;

  TenderAndBids() {
    source->docs.push_back(
        MakeDoc("tender", testing::ProseText(7, 400) + "\n" + tender_para + "\n", document::kDocTypeBidding));
    docs.push_back(source->docs[0]);
    for (int i = 0; i < 4; ++i) {
      std::string text = testing::ProseText(300 + static_cast<unsigned>(i), 1500) + "\n" + tender_para + "\n";
      text += testing::ProseText(400 + static_cast<unsigned>(i), 300) + Distinct(0x4400 + i, 1);
      if (i == 1 || i == 2) text += own;
      text += Distinct(0x4500 + i, 1) + testing::ProseText(500 + static_cast<unsigned>(i), 1500);
      docs.push_back(MakeDoc("bid_" + std::to_string(i), text));
    }
  }
};

// A tender passage that every bid copies, and a passage two bids share besides: after the
// filter the copying pair ranks first, and the other pairs report nothing but tender text.
TEST_F(RealComparison, AfterTheFilterOnlyTheBiddersOwnPassageCounts) {
  const TenderAndBids t;
  const std::string& own = t.own;
  service->SetBiddingFilterService(NewBiddingFilterService(t.source));
  const std::vector<document::DocumentPtr>& docs = t.docs;
  ComparisonConfig cfg;
  cfg.Mode = kModeManyToMany;
  cfg.MinMatchWords = 11;
  cfg.NGramSize = 3;
  const auto res = Run(docs, cfg);
  ASSERT_EQ(res.Results.size(), 6u);
  for (const auto& r : res.Results) {
    SCOPED_TRACE(r->LeftDocID + " " + r->RightDocID);
    EXPECT_TRUE(r->BiddingFilterEnabled);
    const bool copying = r->LeftDocID == "bid_1" && r->RightDocID == "bid_2";
    bool reported_own = false;
    for (const auto* blocks : {&r->TextMatches, &r->ParagraphMatches}) {
      for (const auto& b : *blocks) {
        if (b.LeftText.view().find(own) != std::string_view::npos) {  // alone, or in its paragraph shown whole
          reported_own = true;
          EXPECT_FALSE(b.FilteredByBidding);
        } else {
          EXPECT_TRUE(b.FilteredByBidding) << b.LeftText;  // only the tender paragraph
        }
      }
    }
    EXPECT_EQ(reported_own, copying);
    for (const auto& other : res.Results) {
      if (copying && other != r) {
        EXPECT_GT(r->Similarity, other->Similarity);
      }
    }
  }
}

// The pairs and the tender filter run on the pair workers: one worker and many give the same
// results, and the passages of all pairs of one document are read from its one text.
TEST_F(RealComparison, OneWorkerAndManyGiveTheSameResults) {
  const TenderAndBids t;
  service->SetBiddingFilterService(NewBiddingFilterService(t.source));
  ComparisonConfig cfg;
  cfg.Mode = kModeManyToMany;
  cfg.MinMatchWords = 11;
  cfg.NGramSize = 3;
  std::vector<CheckTaskResult> runs;
  for (int workers : {1, 3, 16}) {
    RecallConfig rc = DefaultRecallConfig();
    rc.RefineConcurrency = workers;
    service->SetRecallConfig(rc);
    runs.push_back(Run(t.docs, cfg));
  }
  const auto& one = runs[0].Results;
  ASSERT_EQ(one.size(), 6u);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const auto& many = runs[k].Results;
    ASSERT_EQ(many.size(), one.size());
    EXPECT_EQ(runs[k].HighRiskCount, runs[0].HighRiskCount);
    EXPECT_EQ(runs[k].MediumRiskCount, runs[0].MediumRiskCount);
    for (std::size_t i = 0; i < one.size(); ++i) {
      const ComparisonResult& a = *one[i];
      const ComparisonResult& b = *many[i];
      SCOPED_TRACE(a.LeftDocID + " " + a.RightDocID);
      EXPECT_EQ(b.LeftDocID, a.LeftDocID);
      EXPECT_EQ(b.RightDocID, a.RightDocID);
      EXPECT_EQ(b.Similarity, a.Similarity);
      EXPECT_EQ(b.OriginalSimilarity, a.OriginalSimilarity);
      EXPECT_EQ(b.TextSimilarity, a.TextSimilarity);
      EXPECT_EQ(b.BiddingFilteredMatchWords, a.BiddingFilteredMatchWords);
      EXPECT_EQ(b.BiddingFilteredBlocks, a.BiddingFilteredBlocks);
      EXPECT_EQ(b.TextMatches, a.TextMatches);
      EXPECT_EQ(b.ParagraphMatches, a.ParagraphMatches);
      EXPECT_EQ(b.NumericMatches, a.NumericMatches);
    }
  }
  // bid_0 is the left side of three pairs; its copy of the tender paragraph is one stretch of
  // its text in all of them.
  std::vector<const char*> places;
  for (const auto& r : runs.back().Results) {
    if (r->LeftDocID != "bid_0") continue;
    for (const auto& b : r->TextMatches) {
      if (b.LeftText.view().find(t.tender_para) != std::string_view::npos) places.push_back(b.LeftText.data());
    }
  }
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0], places[1]);
  EXPECT_EQ(places[0], places[2]);
}

}  // namespace
}  // namespace veltrane::service
