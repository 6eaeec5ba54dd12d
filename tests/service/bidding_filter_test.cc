#include <gtest/gtest.h>

#include "common/utf8.h"
#include "service/compare/bidding_filter.h"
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

// A character is tender text when it lies on a run of at least the minimum length (11) that a
// tender text holds too, on any diagonal; a block keeps as its own what lies outside, when that
// is a run of the minimum length itself, and is marked only when nothing of its own is left.
TEST(TenderFilter, TenderTextIsFoundByCharacter) {
  Fixture f;
  struct Case {
    const char* name;
    std::string text;
    double coverage;
    std::string matched;
    bool marked;
  } cases[] = {
      {"eleven tender characters and a foreign one", Distinct(10, 11) + Distinct(5000, 1), 11.0 / 12,
       Distinct(10, 11), true},
      {"ten are no run", Distinct(10, 10) + Distinct(5000, 20), 0, "", false},
      {"from a tender line into the bidder's own text", Distinct(10, 40) + Distinct(5000, 30), 40.0 / 70,
       Distinct(10, 40), false},
      {"two tender lines in another order", Distinct(100, 20) + Distinct(20, 20), 1, Distinct(100, 20) + Distinct(20, 20),
       true},
      {"one character replaced", Distinct(20, 15) + Distinct(6000, 1) + Distinct(36, 15), 30.0 / 31,
       Distinct(20, 15) + "…" + Distinct(36, 15), true},
      {"blanks do not count", Distinct(10, 20) + "  \n " + Distinct(5000, 20), 0.5, Distinct(10, 20), false},
      // Six characters of its own set apart by blanks, as a DOCX sets Latin words and figures in
      // Chinese text, are no run of eleven: the block is the tender's, as it is read from a PDF.
      {"blanks make no own run", Distinct(10, 20) + " 1 " + Distinct(5000, 2) + " A " + Distinct(6000, 3), 20.0 / 27,
       Distinct(10, 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check::TextMatchBlock block;
    block.LeftText = c.text;
    EXPECT_EQ(f.filter.isBiddingMatch("p", block, *f.index, BiddingFilterConfig{}), c.marked);
    EXPECT_DOUBLE_EQ(block.BiddingCoverageRatio, c.coverage);
    EXPECT_EQ(block.BiddingMatchedText, c.matched);
    EXPECT_EQ(block.BiddingMatchedDocIDs, c.matched.empty() ? std::vector<std::string>{} : std::vector<std::string>{"bid_1"});
  }
}

check::TextMatchBlock Block(std::string text, int pos) {
  check::TextMatchBlock b;
  b.MatchWords = static_cast<int>(common::RuneCount(text));
  b.LeftText = std::move(text);
  b.LeftPos = pos;
  return b;
}

TEST(TenderFilter, NamesTheTenderDocumentAndKeepsTheMarkedList) {
  Fixture f;
  auto l = MakeDoc("l", Distinct(0, 100));
  auto r = MakeDoc("r", Distinct(0, 100));
  ComparisonResult res = testing::Scored(l, r, 0.85);
  res.TextMatches = {Block(Distinct(0, 40), 0), Block(Distinct(3000, 40), 50)};
  res.TotalMatchWords = 80;
  BiddingFilterMemo memo;
  f.filter.FilterComparisonResult("p", res, f.index.get(), BiddingFilterConfig{}, &memo);
  EXPECT_TRUE(res.BiddingFilterEnabled);
  EXPECT_EQ(res.OriginalSimilarity, 0.85);
  EXPECT_TRUE(res.TextMatches[0].FilteredByBidding);
  EXPECT_EQ(res.TextMatches[0].BiddingMatchedDocNames, std::vector<std::string>{"招标文件.docx"});
  EXPECT_FALSE(res.TextMatches[1].FilteredByBidding);
  EXPECT_EQ(res.BiddingFilteredBlocks, 1);
  EXPECT_EQ(res.BiddingFilteredMatchWords, 40);
  EXPECT_EQ(BiddingFilterService::GetFilteredMatches(res.TextMatches, false).size(), 1u);
  EXPECT_EQ(BiddingFilterService::GetFilteredMatches(res.TextMatches, true).size(), 2u);
}

// The rescored similarity: the unmarked characters of text and paragraph matches, each counted
// once, over the longer bid's text less its tender text (at least a tenth of it), weighted with
// the images and properties as the pair was scored.
TEST(TenderFilter, RescoresFromTheUnmarkedCharactersWithImagesAndProperties) {
  Fixture f;
  // Two bids alike: 40 characters of tender text, then 60 of their own.
  const std::string bid = Distinct(0, 40) + Distinct(3000, 60);
  auto l = MakeDoc("l", bid);
  auto r = MakeDoc("r", bid);
  const check::TextMatchBlock tender = Block(Distinct(0, 40), 0);
  const check::TextMatchBlock own = Block(Distinct(3000, 40), 40);
  const double own_share = 40.0 / 60;
  using Blocks = std::vector<check::TextMatchBlock>;
  using enum ImageWeight;
  struct Case {
    const char* name;
    Blocks text, paragraphs;
    double image, meta;
    ImageWeight images;  // as the pair was scored
    double want;
  } cases[] = {
      {"own passage among text matches", {tender, own}, {}, 0, 0, kToText, own_share},
      {"only paragraph matches, as a pair of distant fingerprints had", {}, {own}, 0, 0, kToText, own_share},
      {"the same passage in both lists counts once", {own}, {own, tender}, 0, 0, kToText, own_share},
      {"properties keep counting", {tender, own}, {}, 0, 0.4, kToText, 0.85 * own_share + 0.15 * 0.4},
      {"a shared picture weighs where it raises the score", {tender, own}, {}, 0.9, 0.4, kPictures,
       0.65 * own_share + 0.2 * 0.9 + 0.15 * 0.4},
      {"a shared picture below the text lowers nothing", {tender, own}, {}, 0.5, 0.4, kPictures,
       0.85 * own_share + 0.15 * 0.4},
      {"nothing but tender text", {tender}, {tender}, 0, 0, kToText, 0},
      {"nothing but tender text, a shared picture", {}, {tender}, 1.0, 0, kPictures, 0.2},
      {"from tender text into the bidder's own: its own part counts", {}, {Block(Distinct(0, 40) + Distinct(3000, 30), 0)},
       0, 0, kToText, 30.0 / 60},
      {"overlapping passages count once", {Block(Distinct(3000, 60), 40), Block(Distinct(3010, 40), 50)}, {}, 0, 0,
       kToText, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComparisonResult res = testing::Scored(l, r, 0.6);
    res.TextMatches = c.text;
    res.ParagraphMatches = c.paragraphs;
    res.ImageSimilarity = c.image;
    res.MetaSimilarity = c.meta;
    res.ImageWeighting = c.images;
    f.filter.FilterComparisonResult("p", res, f.index.get(), BiddingFilterConfig{});
    EXPECT_NEAR(res.Similarity, c.want, 1e-12);
    EXPECT_GE(res.Similarity, 0.0);
    EXPECT_LE(res.Similarity, 1.0);
    EXPECT_EQ(BiddingFilterService::GetFilterStats(res).SimilarityReduction, 0.6 - res.Similarity);
  }
  // A bid made almost only of tender text is scored against a tenth of its text, not against
  // its last few characters.
  const std::string mostly_tender = Distinct(0, 185) + Distinct(3000, 15);
  ComparisonResult res = testing::Scored(MakeDoc("l", mostly_tender), MakeDoc("r", mostly_tender), 0.6);
  res.TextMatches = {Block(Distinct(0, 185), 0), Block(Distinct(3000, 15), 185)};
  res.ImageWeighting = ImageWeight::kToText;
  f.filter.FilterComparisonResult("p", res, f.index.get(), BiddingFilterConfig{});
  EXPECT_NEAR(res.Similarity, 15.0 / 20, 1e-12);
}

// A tender paragraph with runs of stop characters, whose windows the tokenizer drops: a
// verbatim copy stays on one diagonal and is marked whole.
TEST(TenderFilter, AVerbatimCopyWithStopCharacterWindowsIsMarked) {
  const std::string paragraph = Distinct(0, 30) + "的的的的" + Distinct(100, 30) + "是是是" + Distinct(200, 30);
  auto source = std::make_shared<MemoryDocSource>();
  source->docs.push_back(MakeDoc("t", Distinct(500, 50) + paragraph + Distinct(700, 50), document::kDocTypeBidding));
  BiddingFilterService filter(source);
  const BiddingDocIndexPtr index = *filter.GetIndex("p");
  check::TextMatchBlock block = Block(paragraph, 0);
  EXPECT_TRUE(filter.isBiddingMatch("p", block, *index, BiddingFilterConfig{}));
  EXPECT_EQ(block.BiddingCoverageRatio, 1.0);
  EXPECT_EQ(block.BiddingMatchedText, paragraph);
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
