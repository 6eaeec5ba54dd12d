#include <gtest/gtest.h>

#include "service/bidding_filter.h"
#include "service_test_support.h"

namespace veltrane::service {
namespace {

using testing::Distinct;
using testing::MakeDoc;
using testing::MemoryDocSource;

struct Fixture {
  std::shared_ptr<MemoryDocSource> source = std::make_shared<MemoryDocSource>();
  BiddingFilterService filter{source};
  BiddingDocIndexPtr index;
  Fixture() {
    source->docs.push_back(MakeDoc("bid_1", Distinct(0, 200), document::kDocTypeBidding));
    source->docs.back()->Name = "招标文件.docx";
    index = *filter.GetIndex("p");
  }
};

TEST(TenderFilter, MarksBlocksAtTheCoverageThreshold) {
  Fixture f;
  // n tokens of which the last one does not align (its final character is foreign).
  auto block_of = [](int aligned) {
    check::TextMatchBlock b;
    b.LeftText = Distinct(10, aligned + 2) + Distinct(5000, 1);
    return b;
  };
  struct Case {
    int aligned;  // tokens = aligned + 1
    bool marked;
  } cases[] = {{8, false}, {9, true}};
  for (const auto& c : cases) {
    auto block = block_of(c.aligned);
    BiddingFilterConfig cfg;
    cfg.CoverageThreshold = 0.9;
    EXPECT_EQ(f.filter.isBiddingMatch("p", block, *f.index, cfg), c.marked) << c.aligned;
    EXPECT_EQ(block.BiddingMatchedNGrams, c.aligned);
    EXPECT_EQ(block.BiddingTotalNGrams, c.aligned + 1);
    EXPECT_EQ(block.BiddingMatchedDocIDs, std::vector<std::string>{"bid_1"});
  }
}

TEST(TenderFilter, InPlaceReplacementKeepsOneDiagonalWithTwoRuns) {
  Fixture f;
  check::TextMatchBlock block;
  block.LeftText = Distinct(20, 10) + Distinct(6000, 1) + Distinct(31, 10);  // 30 is replaced
  BiddingFilterConfig cfg;
  f.filter.isBiddingMatch("p", block, *f.index, cfg);
  EXPECT_EQ(block.BiddingTotalNGrams, 19);
  EXPECT_EQ(block.BiddingMatchedNGrams, 19 - 3);
  EXPECT_EQ(block.BiddingMatchedText, Distinct(20, 10) + "…" + Distinct(31, 10));
  EXPECT_FALSE(block.FilteredByBidding);
}

TEST(TenderFilter, RewritesTheSimilarityClampedAndNamesTheTenderDocument) {
  Fixture f;
  auto l = MakeDoc("l", Distinct(0, 100));
  auto r = MakeDoc("r", Distinct(0, 100));
  ComparisonResult res = testing::Scored(l, r, 0.85);
  check::TextMatchBlock tender;
  tender.LeftText = Distinct(0, 40);
  tender.MatchWords = 40;
  check::TextMatchBlock own;
  own.LeftText = Distinct(3000, 40);
  own.MatchWords = 150;  // overlapping blocks can sum past the text length
  res.TextMatches = {tender, own};
  res.TotalMatchWords = 190;
  BiddingFilterMemo memo;
  f.filter.FilterComparisonResult("p", res, f.index.get(), BiddingFilterConfig{}, &memo);
  EXPECT_TRUE(res.BiddingFilterEnabled);
  EXPECT_EQ(res.OriginalSimilarity, 0.85);
  EXPECT_TRUE(res.TextMatches[0].FilteredByBidding);
  EXPECT_EQ(res.TextMatches[0].BiddingMatchedDocNames, std::vector<std::string>{"招标文件.docx"});
  EXPECT_FALSE(res.TextMatches[1].FilteredByBidding);
  EXPECT_EQ(res.BiddingFilteredBlocks, 1);
  EXPECT_EQ(res.BiddingFilteredMatchWords, 40);
  EXPECT_EQ(res.Similarity, 1.0);  // (190 - 40) / 100, clamped

  // A paragraph-only pair (no text blocks) falls to 0.
  ComparisonResult para = testing::Scored(l, r, 0.6);
  para.ParagraphMatches = {tender};
  f.filter.FilterComparisonResult("p", para, f.index.get(), BiddingFilterConfig{}, &memo);
  EXPECT_EQ(para.Similarity, 0);
  EXPECT_EQ(BiddingFilterService::GetFilterStats(para).SimilarityReduction, 0.6);
  EXPECT_EQ(BiddingFilterService::GetFilteredMatches(res.TextMatches, false).size(), 1u);
  EXPECT_EQ(BiddingFilterService::GetFilteredMatches(res.TextMatches, true).size(), 2u);
}

TEST(TenderFilter, NoTenderDocumentsGivesNoIndexAndNothingCached) {
  auto source = std::make_shared<MemoryDocSource>();
  BiddingFilterService filter(source);
  EXPECT_EQ(*filter.GetIndex("p"), nullptr);
  EXPECT_EQ(*filter.GetIndex("p"), nullptr);
  EXPECT_EQ(source->projectReads, 2);
  ComparisonResult res;
  res.Similarity = 0.7;
  filter.FilterComparisonResult("p", res, nullptr, BiddingFilterConfig{});
  EXPECT_FALSE(res.BiddingFilterEnabled);
  EXPECT_EQ(res.Similarity, 0.7);
  EXPECT_EQ(res.OriginalSimilarity, 0);
}

}  // namespace
}  // namespace veltrane::service
