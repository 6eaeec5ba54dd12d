#include "check/evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace veltrane::check {
namespace {

// `n` Chinese characters that no call with another `seed` (0 to 33) gives.
std::string Own(int seed, int n) {
  std::u32string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char32_t>(0x4E00 + seed * 600 + i));
  return common::EncodeUtf8(s);
}

struct Marked {
  std::vector<std::vector<std::uint8_t>> marks;
  std::size_t shared_at;  // a character in the middle of the shared passage
};

// `bids` texts, the first `holders` of which hold one passage of `length` characters.
Marked Mark(int bids, int holders, int length) {
  const std::string shared = Own(30, length);
  std::vector<std::string> texts;
  for (int i = 0; i < bids; ++i) {
    texts.push_back(Own(i, 200) + "\n" + (i < holders ? shared + "\n" : "") + Own(i + 15, 200));
  }
  return {MostHeldMarks(texts, 11, algorithm::NewNGramTokenizer(3)), static_cast<std::size_t>(201 + length / 2)};
}

TEST(MostHeldMarks, TextMostBidsHoldIsLeftOutOnlyWhereNoRingExplainsIt) {
  struct Case {
    const char* what;
    int bids, holders, length;
    std::uint8_t want;
  } cases[] = {
      {"a ring of four among five sharing a section", 5, 4, 300, kCounted},
      {"a stock phrase four of five hold", 5, 4, 30, kLeftOut},
      {"a section ten of twelve hold", 12, 10, 300, kLeftOut},
      {"a section seven of twelve hold", 12, 7, 300, kCounted},
      {"half of them is not most", 6, 3, 300, 0},
      {"three of three are too few to be form text", 3, 3, 300, 0},
  };
  for (const Case& c : cases) {
    const Marked m = Mark(c.bids, c.holders, c.length);
    ASSERT_EQ(m.marks.size(), static_cast<std::size_t>(c.bids)) << c.what;
    const auto& holder = m.marks[0];
    EXPECT_EQ(holder.empty() ? 0 : holder[m.shared_at], c.want) << c.what;
    // A bid's own text is never marked, nor anything of a bid that does not hold the passage.
    if (!holder.empty()) {
      EXPECT_EQ(holder[100], 0) << c.what;
    }
    const auto& other = m.marks.back();
    if (c.holders < c.bids) {
      EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](std::uint8_t x) { return x == 0; })) << c.what;
    }
  }
}

TEST(RemainingChars, WhatIsLeftOutOfTheCountIsLeftOutOfTheLengthDownToATenth) {
  const std::u32string text = common::DecodeUtf8("甲乙丙 丁戊己庚辛壬癸");  // ten characters, one blank
  struct Case {
    std::vector<std::uint8_t> taken_out;
    std::int64_t want;
  } cases[] = {
      {{}, 10},
      {{kLeftOut, kLeftOut, kLeftOut}, 7},
      {{kCounted, kCounted, kCounted}, 10},  // labelled, still evidence
      {{0, 0, 0, kLeftOut, kLeftOut}, 9},    // the blank is no character either way
      {std::vector<std::uint8_t>(11, kLeftOut), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(RemainingChars(text, c.taken_out), c.want);
}

}  // namespace
}  // namespace veltrane::check
