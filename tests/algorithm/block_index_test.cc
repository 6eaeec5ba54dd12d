/*
 * Tests for an index that finds near-duplicate text blocks by their 64-bit hashes, and for the
 * code that cuts a text into such blocks. The index tests file hand-made blocks whose hashes
 * differ from one base value in chosen bits, then ask with a block of document "asker" and a
 * distance limit. The text tests compare cut positions, counted in characters, with ranges worked
 * out by hand, and hash each block's slice a second time.
 */
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "algorithm/block_simhash_index.h"
#include "algorithm/text_blocks.h"
#include "common/utf8.h"

namespace veltrane::algorithm {
namespace {

BlockPtr Block(std::string doc, int id, std::uint64_t hash) {
  return std::make_shared<const BlockSimHash>(BlockSimHash{std::move(doc), id, 0, 10, hash, 10});
}

// Its four 16-bit segments, from the low end def0, 9abc, 5678 and 1234, all differ, so a mix-up of
// segments shows in the values.
constexpr std::uint64_t kBase = 0x123456789abcdef0ULL;

// XOR toggles, so a position listed twice would cancel itself. The 1ULL matters because an int
// cannot be shifted as far as bit 32 or 48.
std::uint64_t Flip(std::uint64_t h, std::initializer_list<int> bits) {
  for (int b : bits) h ^= 1ULL << b;
  return h;
}

// A block is found only if one 16-bit segment equals the asker's exactly and the whole hash is
// within the limit. Flipping bits 0, 16, 32 and 48 changes each segment, so that block stays
// unseen at distance 4 although the limit is 6; six flips confined to two segments leave the upper
// two equal and are found at distance 6.
TEST(BlockSimHashIndexTest, FindsBlocksThatShareASegment) {
  struct Case {
    const char* name;
    std::uint64_t indexed;
    int max_distance;
    int expected_distance;  // -1: not found
  };
  const Case cases[] = {
      {"equal", kBase, 0, 0},
      {"one bit at distance 0", Flip(kBase, {5}), 0, -1},
      {"three bits in three segments", Flip(kBase, {0, 16, 32}), 3, 3},
      {"three bits beyond the limit", Flip(kBase, {0, 16, 32}), 2, -1},
      {"one bit in each segment", Flip(kBase, {0, 16, 32, 48}), 6, -1},
      {"six bits in two segments", Flip(kBase, {0, 1, 2, 16, 17, 18}), 6, 6},
      {"negative limit", kBase, -1, -1},
  };
  for (const auto& c : cases) {
    BlockSimHashIndex index = NewBlockSimHashIndex();
    index.Add(Block("other", 0, c.indexed));
    const auto got = index.QueryCandidates(Block("asker", 0, kBase), c.max_distance);
    if (c.expected_distance < 0) {
      EXPECT_TRUE(got.empty()) << c.name;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_EQ(got[0].Distance, c.expected_distance) << c.name;
      EXPECT_EQ(got[0].Block->DocID, "other") << c.name;
    }
  }
}

TEST(BlockSimHashIndexTest, AnswersNearestFirstOncePerBlockAndNeverTheAsker) {
  BlockSimHashIndex index;
  const BlockPtr own = Block("asker", 1, kBase);
  const BlockPtr far = Block("x", 0, Flip(kBase, {0, 1, 2}));
  const BlockPtr same = Block("y", 3, kBase);  // shares all four segments
  const BlockPtr whole = Block("z", -1, Flip(kBase, {20}));
  // The null entry must be skipped, which the block count of 4 below confirms. The filing order is
  // not the order of distance, so the answer has to be sorted.
  const std::vector<BlockPtr> blocks{own, far, nullptr, same, whole};
  index.AddBlocks(blocks);

  const auto got = index.QueryCandidates(Block("asker", 0, kBase), 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Block, same);
  EXPECT_EQ(got[0].Distance, 0);
  EXPECT_EQ(got[1].Block, whole);  // a whole-document block answers an ordinary one
  EXPECT_EQ(got[1].Distance, 1);
  EXPECT_EQ(got[2].Block, far);
  EXPECT_EQ(got[2].Distance, 3);

  EXPECT_TRUE(index.QueryCandidates(nullptr, 3).empty());

  const BlockIndexStats s = index.GetStats();
  EXPECT_EQ(s.SegmentCount, 4);
  EXPECT_EQ(s.BitsPerSeg, 16);
  EXPECT_EQ(s.DocumentCount, 4);
  EXPECT_EQ(s.BlockCount, 4);
  // Segments 0 and 1 hold two values (far and whole differ there), segments 2 and 3 one.
  EXPECT_EQ(s.BucketCount, 6);
  // Segments 2 and 3 are equal in all four blocks, so their single buckets hold four entries. The
  // average spreads 4 blocks times 4 segments, 16 entries, over the 6 buckets.
  EXPECT_EQ(s.MaxBucketSize, 4);
  EXPECT_EQ(s.AverageBucketSize, 16.0 / 6);
}

TEST(BlockSimHashIndexTest, SegmentValues) {
  EXPECT_EQ(BlockSimHashIndex::SegmentValue(kBase, 0), 0xdef0u);
  EXPECT_EQ(BlockSimHashIndex::SegmentValue(kBase, 3), 0x1234u);
  EXPECT_EQ(BlockSimHashIndex::SegmentValue(kBase, 4), 0u);
  EXPECT_EQ(BlockSimHashIndex::SegmentValue(kBase, 100), 0u);
  EXPECT_EQ(BlockSimHashIndex().GetStats().AverageBucketSize, 0.0);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A text of `len` filler characters with the given characters placed at positions.
std::string Text(int len, std::vector<std::pair<int, std::string>> marks) {
  std::string out;
  std::size_t next = 0;
  // The loop waits for the position of the next mark, so the marks must ascend. Positions must
  // also be distinct: a second mark at one already passed never matches and holds back those
  // behind it.
  std::sort(marks.begin(), marks.end());
  for (int i = 0; i < len; ++i) {
    if (next < marks.size() && marks[next].first == i) {
      out += marks[next++].second;
    } else {
      out += "甲";
    }
  }
  return out;
}

using Ranges = std::vector<std::pair<int, int>>;

Ranges Split(const std::string& text, int max_chars) {
  Ranges out;
  for (const BlockRange& r : SplitBlocks(text, max_chars)) out.emplace_back(r.Start, r.End);
  return out;
}

// Ranges are half-open. Within each window of max_chars the strongest kind of break wins (line,
// then sentence, then clause), the last of that kind is taken, and the cut falls just after it.
// With a line break at 300 and a full stop at 480, the first block ends at 301; the next starts
// there and ends at 481.
TEST(TextBlocksTest, SplitBlocksAtNaturalBreaks) {
  struct Case {
    const char* name;
    std::string text;
    int max_chars;
    Ranges expected;
  };
  const Case cases[] = {
      {"empty", "", 500, {}},
      {"exactly the limit", Text(500, {}), 500, {{0, 500}}},
      {"no breaks", Text(1200, {}), 500, {{0, 500}, {500, 1000}, {1000, 1200}}},
      {"line break wins over a nearer sentence end", Text(600, {{300, "\n"}, {480, "。"}}), 500,
       {{0, 301}, {301, 481}, {481, 600}}},
      {"sentence end", Text(600, {{480, "。"}}), 500, {{0, 481}, {481, 600}}},
      {"ASCII sentence end wins over a nearer clause end", Text(600, {{100, "?"}, {450, "，"}}), 500,
       {{0, 101}, {101, 451}, {451, 600}}},
      {"clause end", Text(600, {{200, "；"}, {250, ","}}), 500, {{0, 251}, {251, 600}}},
      {"a break at the block's own start is no split point", Text(1000, {{500, "\n"}}), 500,
       {{0, 500}, {500, 1000}}},
      {"a break just before the limit", Text(12, {{8, "\n"}}), 10, {{0, 9}, {9, 12}}},
      // The last block is cut at a break too, although it would fit.
      {"last block", Text(15, {{12, ","}}), 10, {{0, 10}, {10, 13}, {13, 15}}},
      {"a limit below 1 means 500", Text(501, {}), 0, {{0, 500}, {500, 501}}},
      {"an invalid byte is one character", "\xFF\xFF\xFF", 2, {{0, 2}, {2, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.max_chars), c.expected) << c.name;
}

TEST(TextBlocksTest, BuildBlocksNumbersAndHashesEachBlock) {
  // 180 characters of sentences, the line break at 180, then 120 without a break: 301 in all. With
  // a limit of 100 the first block ends after the full stop at 98, the second after the line
  // break, and the rest splits at 281.
  const std::string text = Repeat("甲乙丙丁戊己庚辛。", 20) + "\n" + Repeat("子丑寅卯", 30);
  const auto blocks = BuildBlocksFromText("doc", text, nullptr, nullptr, 100);
  const auto ranges = SplitBlocks(text, 100);
  ASSERT_EQ(blocks.size(), ranges.size());
  ASSERT_GE(blocks.size(), 3u);
  const SimHash sh(64);
  const NGramTokenizer tok = NewNGramTokenizer(3);
  const std::u32string chars = common::DecodeUtf8(text);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BlockSimHash& b = *blocks[i];
    EXPECT_EQ(b.DocID, "doc");
    EXPECT_EQ(b.BlockID, static_cast<int>(i));
    EXPECT_EQ(b.StartPos, ranges[i].Start);
    EXPECT_EQ(b.EndPos, ranges[i].End);
    EXPECT_EQ(b.WordCount, b.EndPos - b.StartPos);
    const std::string slice = common::EncodeUtf8(chars.substr(b.StartPos, b.EndPos - b.StartPos));
    EXPECT_EQ(b.Hash, sh.CalculateWithString(slice, tok)) << i;
  }
  // A tokenizer of its own changes the hashes; absent helpers are the defaults.
  const NGramTokenizer two = NewNGramTokenizer(2);
  EXPECT_NE(BuildBlocksFromText("doc", text, &sh, &two, 100)[0]->Hash, blocks[0]->Hash);
  EXPECT_EQ(BuildBlocksFromText("doc", text, &sh, &tok, 100)[1]->Hash, blocks[1]->Hash);
  EXPECT_TRUE(BuildBlocksFromText("doc", "", nullptr, nullptr, 100).empty());
}

}  // namespace
}  // namespace veltrane::algorithm

namespace veltrane::algorithm {
namespace {

// Writers and readers at once: no filing is lost and every query sees whole blocks.
TEST(BlockSimHashIndexTest, ConcurrentAddsAndQueries) {
  BlockSimHashIndex index;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&index, t] {
      // i stays below 256, so only the lowest segment changes and each block shares three segments
      // with the asker; the distance limit alone decides which are returned.
      for (int i = 0; i < 200; ++i) index.Add(Block("doc" + std::to_string(t), i, kBase ^ static_cast<unsigned>(i)));
    });
    threads.emplace_back([&index] {
      for (int i = 0; i < 200; ++i) {
        for (const auto& c : index.QueryCandidates(Block("asker", 0, kBase), 3)) ASSERT_LE(c.Distance, 3);
      }
    });
  }
  for (auto& th : threads) th.join();
  const BlockIndexStats s = index.GetStats();
  EXPECT_EQ(s.BlockCount, 800);
  EXPECT_EQ(s.DocumentCount, 4);
}

}  // namespace
}  // namespace veltrane::algorithm
