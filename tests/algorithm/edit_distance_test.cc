#include "algorithm/edit_distance.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace veltrane::algorithm {
namespace {

TEST(EditDistanceTest, DistanceAndSimilarityBothArgumentOrders) {
  struct Case {
    std::string a;
    std::string b;
    int distance;
    double similarity;
  };
  const Case cases[] = {
      {"", "", 0, 1.0},
      {"abc", "", 3, 0.0},
      {"abcd", "bcde", 2, 0.5},
      {"甲乙", "甲丙", 1, 0.5},
      {"kitten", "sitting", 3, 1.0 - 3.0 / 7},
      {"a\xFF", "a", 1, 0.5},  // an invalid byte is one character
      {"\xE4\xB8", "\xFF", 1, 0.5},
  };
  const EditDistance ed;
  for (const auto& c : cases) {
    EXPECT_EQ(ed.Calculate(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(ed.Calculate(c.b, c.a), c.distance) << c.b << " / " << c.a;
    EXPECT_EQ(ed.Similarity(c.a, c.b), c.similarity) << c.a << " / " << c.b;
    EXPECT_EQ(ed.Similarity(c.b, c.a), c.similarity) << c.b << " / " << c.a;
  }
}

// Decoding the bytes first gives the same distances as the shared UTF-8 decoder would: invalid
// bytes and cut sequences count as one character each either way.
TEST(EditDistanceTest, BytesDecodeLikeTheSharedDecoder) {
  const EditDistance ed;
  std::mt19937 rng(17);
  const std::string alphabet[] = {"甲", "乙", "丙", "a", "b", "\xFF", "\xE4\xB8", " "};
  for (int round = 0; round < 200; ++round) {
    std::string a, b;
    for (int i = static_cast<int>(rng() % 150); i > 0; --i) a += alphabet[rng() % std::size(alphabet)];
    for (int i = static_cast<int>(rng() % 150); i > 0; --i) b += alphabet[rng() % std::size(alphabet)];
    const std::u32string ra = common::DecodeUtf8(a), rb = common::DecodeUtf8(b);
    ASSERT_EQ(ed.Calculate(a, b), ed.CalculateRunes(ra, rb));
    ASSERT_EQ(ed.Calculate(b, a), ed.CalculateRunes(ra, rb));
    ASSERT_EQ(ed.Similarity(a, b), ed.SimilarityRunes(rb, ra));
  }
}

// The bit-parallel form must give the dynamic programme's distance, across word boundaries.
TEST(EditDistanceTest, BitParallelEqualsDynamicProgramme) {
  std::mt19937 rng(11);
  const std::u32string alphabets[] = {U"ab", U"abcd", U"甲乙丙丁的是", U"abcdefghijklmnopqrstuvwxyz0123456789"};
  const int lengths[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, 200, 300, 513};
  for (const auto& alphabet : alphabets) {
    for (int la : lengths) {
      for (int round = 0; round < 4; ++round) {
        const int lb = lengths[rng() % std::size(lengths)];
        std::u32string a, b;
        for (int i = 0; i < la; ++i) a.push_back(alphabet[rng() % alphabet.size()]);
        // Half the time b is an edited copy of a, so long runs match.
        if (round % 2 == 0) {
          b = a;
          for (int e = 0; e < 5 && !b.empty(); ++e) b[rng() % b.size()] = alphabet[rng() % alphabet.size()];
          b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), alphabet[0]);
        } else {
          for (int i = 0; i < lb; ++i) b.push_back(alphabet[rng() % alphabet.size()]);
        }
        ASSERT_EQ(LevenshteinBitParallel(a, b), LevenshteinTwoRows(a, b))
            << common::EncodeUtf8(a) << " / " << common::EncodeUtf8(b);
        ASSERT_EQ(LevenshteinBitParallel(b, a), LevenshteinTwoRows(a, b));
      }
    }
  }
}

// Long texts over a large alphabet take the stripe-by-stripe sweep; it must agree too.
TEST(EditDistanceTest, LongTextsWithLargeAlphabets) {
  std::mt19937 rng(13);
  for (int round = 0; round < 3; ++round) {
    std::u32string a;
    for (int i = 0; i < 3000; ++i) a.push_back(static_cast<char32_t>(0x4E00 + rng() % 20000));
    std::u32string b = a;
    for (int e = 0; e < 300; ++e) b[rng() % b.size()] = static_cast<char32_t>(0x4E00 + rng() % 20000);
    b.erase(b.begin() + 700, b.begin() + 760 + round * 40);
    b.insert(b.begin() + 1500, U'甲');
    ASSERT_EQ(LevenshteinBitParallel(a, b), LevenshteinTwoRows(a, b)) << round;
  }
}

}  // namespace
}  // namespace veltrane::algorithm
