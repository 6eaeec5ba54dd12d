// A pair's matches are kept packed and read back whole: every field as it was put in, bit for
// bit, the texts still pointing into the documents' texts, the list reading like a vector.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "service/compare/kept_matches.h"

namespace veltrane::service {
namespace {

using check::NumericMatchBlock;
using check::PassageText;
using check::TextMatchBlock;

// Packs lists of text and figure matches into their kept form and reads them back by iteration,
// index, slice or Blocks(), expecting the vector they came from. The tests build blocks, convert
// the vector by plain assignment and compare. Doubles are compared by bit pattern, and passages
// also by source pointer and offset, since equal characters alone would not show that a document's
// text is still shared. Later tests cover list behaviour, the count of tender matches and the
// packed size.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Compares the four ratio fields as 64-bit patterns, because == takes -0.0 for 0.0 and would let a
// lost sign through.
void ExpectSameDoubles(const TextMatchBlock& got, const TextMatchBlock& want) {
  EXPECT_EQ(Bits(got.Similarity), Bits(want.Similarity));
  EXPECT_EQ(Bits(got.ParagraphSimilarity), Bits(want.ParagraphSimilarity));
  EXPECT_EQ(Bits(got.BiddingCoverageRatio), Bits(want.BiddingCoverageRatio));
  EXPECT_EQ(Bits(got.SharedByMostBidsRatio), Bits(want.SharedByMostBidsRatio));
}

// Passages refer to these shared texts by byte offset and length. A Chinese character takes three
// bytes in UTF-8, so offset 6 in left is its third character. The ids string runs three
// identifiers together: p_0 at 0, p_1 at 3 and p_12 at 6.
struct Sources {
  std::shared_ptr<const std::string> left = std::make_shared<const std::string>("甲方承诺按期交付。乙方负责验收。");
  std::shared_ptr<const std::string> right = std::make_shared<const std::string>("我公司承诺按期交付，负责验收。");
  std::shared_ptr<const std::string> ids = std::make_shared<const std::string>("p_0p_1p_12");
};

// All cases are packed into one list, so a field left at its default in one block must not pick up
// a value from its neighbours.
TEST(KeptMatches, EveryTextMatchFieldComesBackBitForBit) {
  const Sources s;
  const check::SharedStrings tenders{"招标文件.docx", "补遗"};
  struct Case {
    const char* name;
    TextMatchBlock block;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", TextMatchBlock{}});
  {
    TextMatchBlock b;
    b.MatchWords = 9;
    // Skips 甲方 (6 bytes) on the left and 我公司 (9 bytes) on the right; both stretches are then the
    // same 18 bytes, 承诺按期交付.
    b.LeftText = PassageText(s.left, 6, 18);
    b.RightText = PassageText(s.right, 9, 18);
    b.LeftPos = 2;
    b.RightPos = 3;
    b.LeftPage = 1;
    b.RightPage = 4;
    b.Similarity = 1.0 / 3;
    b.LeftParagraphIdx = 0;
    b.RightParagraphIdx = 1;
    b.LeftParagraphID = PassageText(s.ids, 0, 3);
    b.RightParagraphID = PassageText(s.ids, 6, 4);
    b.ParagraphSimilarity = 1;
    cases.push_back({"passage in the documents", b});
  }
  {
    TextMatchBlock b;
    b.MatchWords = INT_MIN;
    b.LeftText = "一段自己的文字 \n\t";  // a text of its own, not a stretch of a document
    // The explicit length keeps the zero byte, where a C string would stop. The 8 bytes are 坏 (3),
    // 0xff, zero and 字 (3), so the text is not valid UTF-8 and must be kept as raw bytes.
    b.RightText = std::string("坏\xff\0字节", 8);
    b.LeftPos = INT_MAX;
    b.RightPos = -1;
    b.LeftPage = INT_MIN;
    b.RightPage = 0;
    b.Similarity = -0.0;
    b.LeftParagraphIdx = -1;
    b.RightParagraphIdx = INT_MAX;
    // The smallest positive double; a trip through float would turn it into zero.
    b.ParagraphSimilarity = std::numeric_limits<double>::denorm_min();
    cases.push_back({"extremes", b});
  }
  {
    TextMatchBlock b;
    b.MatchWords = 40;
    b.LeftText = PassageText(s.left, 0, s.left->size());
    b.RightText = PassageText(s.right, 0, s.right->size());
    b.FilteredByBidding = true;
    // Differs from 0.95 only in its last digits, so storing a rounded ratio would show.
    b.BiddingCoverageRatio = 0.9500000000000001;
    b.BiddingMatchedNGrams = 19;
    b.BiddingTotalNGrams = 20;
    b.BiddingMatchedDocIDs = {"doc_1"};
    b.BiddingMatchedDocNames = tenders;
    b.BiddingMatchedText = PassageText(s.left, 0, 9);
    b.SharedByMostBidsRatio = 0.25;
    // The last pair goes below zero and up to INT_MAX, so runs may not be taken for small positive
    // numbers.
    b.LeftRuns = {{0, 11}, {13, 14}, {-2, INT_MAX}};
    cases.push_back({"tender text and runs", b});
  }
  {
    TextMatchBlock b;
    b.BiddingTotalNGrams = 3;  // one tender field alone is kept
    b.SharedByMostBidsRatio = std::numeric_limits<double>::max();
    cases.push_back({"one tender field", b});
  }

  std::vector<TextMatchBlock> blocks;
  for (const auto& c : cases) blocks.push_back(c.block);
  const KeptTextMatches kept = blocks;
  // Must hold before the loop, which indexes cases with a counter of its own.
  ASSERT_EQ(kept.size(), cases.size());
  std::size_t i = 0;
  for (const TextMatchBlock& got : kept) {
    const TextMatchBlock& want = cases[i].block;
    // The counter moves on here, so want has to be taken first; nothing later in the body reads i.
    SCOPED_TRACE(cases[i++].name);
    EXPECT_EQ(got, want);
    ExpectSameDoubles(got, want);
    for (const auto& [g, w] : {std::pair{&got.LeftText, &want.LeftText}, {&got.RightText, &want.RightText},
                               {&got.LeftParagraphID, &want.LeftParagraphID},
                               {&got.BiddingMatchedText, &want.BiddingMatchedText}}) {
      // A text points where it pointed: into the document's text, not a copy of it.
      EXPECT_EQ(g->source(), w->source());
      EXPECT_EQ(g->offset(), w->offset());
    }
  }
  // Index 2 is the extremes case, whose Similarity went in as -0.0.
  EXPECT_EQ(std::signbit(kept[2].Similarity), true);
}

TEST(KeptMatches, EveryFigureFieldComesBack) {
  const Sources s;
  std::vector<NumericMatchBlock> figures(4);
  figures[0] = {"money:1200000", "money", 7, "120万元", "￥1,200,000元", 10, 12, 1, 2, 0, 3,
                PassageText(s.ids, 3, 3), PassageText(s.ids, 6, 4), true};
  // The second text ends after two bytes of a three-byte character and has to come back cut the
  // same way.
  figures[1] = {"date:2024-05-01", "date", 1, "2024年5月1日", std::string("2024\xE4\xB8", 6), -1, INT_MAX, 0, 0,
                INT_MIN, -1, "", "", false};
  figures[2] = {"money:5", "money", 1, "5元", "5元", 0, 0, 0, 0, 0, 0, "", "", false};
  figures[3] = {"", "", 0, "0", "", 0, 0, 0, 0, 0, 0, "", "", false};
  const KeptNumericMatches kept = figures;
  EXPECT_EQ(kept.Blocks(), figures);
  // Checks the identity of the source, not just equal characters: the identifier still refers to
  // the shared ids string.
  EXPECT_EQ(kept[0].LeftParagraphID.source(), s.ids);
}

TEST(KeptMatches, ReadsLikeTheListItWasMadeFrom) {
  std::vector<TextMatchBlock> blocks(5);
  // The values 1, 101, 201, 301 and 401 tell the positions apart, so a wrong element shows in the
  // checks below.
  for (int i = 0; i < 5; ++i) blocks[static_cast<std::size_t>(i)].MatchWords = 100 * i + 1;
  KeptTextMatches kept = blocks;
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(kept.front().MatchWords, 1);
  EXPECT_EQ(kept.back().MatchWords, 401);
  EXPECT_EQ(kept[3].MatchWords, 301);

  struct Case {
    std::size_t from, to;
    std::vector<int> words;
  };
  // Slices are half-open and clamped: 1 to 3 gives elements 1 and 2, 4 to 99 stops at the end with
  // only 401, and a start at the end or beyond the stop gives nothing.
  for (const Case& c : std::vector<Case>{{0, 5, {1, 101, 201, 301, 401}},
                                         {1, 3, {101, 201}},
                                         {4, 99, {401}},
                                         {5, 6, {}},
                                         {3, 2, {}}}) {
    std::vector<int> got;
    for (const auto& b : kept.Slice(c.from, c.to)) got.push_back(b.MatchWords);
    EXPECT_EQ(got, c.words) << c.from << ".." << c.to;
  }

  // Copied before the append, so that storage shared between the two lists would show: this one
  // stays at 5 while the other grows to 6.
  const KeptTextMatches before = kept;
  kept.push_back(blocks[0]);
  EXPECT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept.back(), blocks[0]);
  EXPECT_EQ(before.size(), 5u) << "a copy is a list of its own";
  EXPECT_EQ(before.Blocks(), blocks);

  kept = {};
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(kept.begin(), kept.end());
  EXPECT_EQ(KeptTextMatches().Blocks(), std::vector<TextMatchBlock>{});
}


// The result table reads the count for every pair; it must follow every way a list is filled.
TEST(KeptMatches, CountsTheMatchesMarkedAsTenderTextAsTheyArePutIn) {
  std::vector<TextMatchBlock> blocks(4);
  blocks[1].FilteredByBidding = true;
  blocks[3].FilteredByBidding = true;
  KeptTextMatches kept = blocks;
  EXPECT_EQ(kept.FilteredByBiddingCount(), 2u);
  // Only the first of these two blocks is marked, so the count goes from 2 to 3; appending has to
  // look at the flag.
  kept.push_back(blocks[1]);
  kept.push_back(blocks[0]);
  EXPECT_EQ(kept.FilteredByBiddingCount(), 3u);
  const KeptTextMatches copy = kept;
  EXPECT_EQ(copy.FilteredByBiddingCount(), 3u);
  // Assignment replaces the count together with the list; a count that was only added to would
  // stay at 3.
  kept = {blocks[0]};
  EXPECT_EQ(kept.FilteredByBiddingCount(), 0u);
  kept.clear();
  EXPECT_EQ(kept.FilteredByBiddingCount(), 0u);

  std::vector<NumericMatchBlock> figures(3);
  figures[2].FilteredByBidding = true;
  EXPECT_EQ(KeptNumericMatches(figures).FilteredByBiddingCount(), 1u);
}
// A comparison's passage as the engine finds it: two stretches of the documents, paragraph
// identifiers, a page each. Kept packed it takes a small part of the block it was made from.
TEST(KeptMatches, APassageOfTheDocumentsTakesAFewBytes) {
  auto left = std::make_shared<const std::string>(std::string(300000, 'a'));
  auto right = std::make_shared<const std::string>(std::string(300000, 'b'));
  auto ids = std::make_shared<const std::string>(std::string(20000, 'p'));
  std::vector<TextMatchBlock> blocks;
  for (int i = 0; i < 400; ++i) {
    TextMatchBlock b;
    b.MatchWords = 30 + i % 50;
    b.LeftPos = 700 * i;
    b.RightPos = 650 * i + 3;
    b.LeftText = PassageText(left, static_cast<std::size_t>(3 * b.LeftPos), 3 * static_cast<std::size_t>(b.MatchWords));
    b.RightText = PassageText(right, static_cast<std::size_t>(3 * b.RightPos), 3 * static_cast<std::size_t>(b.MatchWords));
    b.LeftPage = 1 + i / 3;
    b.RightPage = 1 + i / 3;
    b.Similarity = 1;
    // Indexes climb by two, even on the left and the next odd number on the right, so they differ
    // little from one passage to the next.
    b.LeftParagraphIdx = 2 * i;
    b.RightParagraphIdx = 2 * i + 1;
    b.LeftParagraphID = PassageText(ids, static_cast<std::size_t>(10 * i), 8);
    b.RightParagraphID = PassageText(ids, static_cast<std::size_t>(10 * i + 5), 8);
    b.ParagraphSimilarity = 0.8717;
    blocks.push_back(b);
  }
  const KeptTextMatches kept = blocks;
  // The contents are checked as well, so that a small size cannot come from dropped fields.
  EXPECT_EQ(kept.Blocks(), blocks);
  // The limit is 400 * 48 = 19,200 bytes, far below one 300,000-byte document, so a list that
  // counted the texts as its own would fail.
  EXPECT_LT(kept.OwnBytes(), blocks.size() * 48) << "bytes a passage: " << kept.OwnBytes() / blocks.size();
}

}  // namespace
}  // namespace veltrane::service
