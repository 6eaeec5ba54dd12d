/*
 * Pins the SimHash fingerprint against fixed 64-bit values, starting from the FNV-1a hash that
 * each token's text is turned into. Tokens then vote bit by bit with their weights, and the sign
 * of each sum decides the fingerprint's bit. The later tests take such fingerprints as plain
 * numbers and check distance, similarity, levels, hex text and pair search on them. Tests share no
 * state beyond the Tokens helper, so they can run in any order.
 */
#include "algorithm/simhash.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algorithm/fnv.h"

namespace veltrane::algorithm {
namespace {

TEST(FnvTest, ReferenceValues) {
  struct Case {
    std::string text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"abc", 0xe71fa2190541574bULL},
      {"bcd", 0x003f3219133dae62ULL},
      {"甲乙丙", 0x7d11f85b06a1a621ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fnv1a64(c.text), c.hash) << c.text;
    EXPECT_EQ(SimHash::Hash(c.text), c.hash) << c.text;
  }
}

// Numbers the tokens by their place in the list and gives them one common weight; a test that
// needs unequal weights changes the returned tokens afterwards.
std::vector<Token> Tokens(const std::vector<std::string>& texts, double weight = 1.0) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(Token{texts[i], static_cast<int>(i), weight});
  return out;
}

TEST(SimHashTest, CalculateVotes) {
  const SimHash sh(64);
  const std::vector<std::string> abc{"abc"}, abc_twice{"abc", "abc"}, abcd{"abc", "bcd"};
  EXPECT_EQ(sh.Calculate({}), 0u);
  EXPECT_EQ(sh.Calculate(Tokens(abc)), 0xe71fa2190541574bULL);
  // A repeated token only doubles each vote from 1 to 2 in size, so no sign changes and the
  // fingerprint equals the token's own hash.
  EXPECT_EQ(sh.Calculate(Tokens(abc_twice)), 0xe71fa2190541574bULL);
  // With two tokens a tie (+1 -1) gives 0, so only bits set in both survive.
  EXPECT_EQ(sh.Calculate(Tokens(abcd)), 0x001f221901010642ULL);
  // Three-character grams of "abcd" are "abc" and "bcd", the same tokens as above; "ab" is too
  // short for one gram and ends like the empty list.
  EXPECT_EQ(sh.CalculateWithString("abcd", NewNGramTokenizer(3)), 0x001f221901010642ULL);
  EXPECT_EQ(sh.CalculateWithString("ab", NewNGramTokenizer(3)), 0u);

  // A heavier token outvotes a lighter one on every bit where they differ.
  std::vector<Token> weighted = Tokens(abcd);
  // Where the hashes differ the sum is now 2 - 1 = 1 or -2 + 1 = -1, so the first token's bit
  // wins.
  weighted[0].Weight = 2.0;
  EXPECT_EQ(sh.Calculate(weighted), 0xe71fa2190541574bULL);
}

// Doubling every weight keeps every vote's sign, so the floating-point path must agree with the
// bit-counting path used for unit weights, also past the counters' flush every 255 tokens.
TEST(SimHashTest, UnitWeightCountingAgreesWithFloatingVotes) {
  std::mt19937 rng(3);
  // The sizes sit on both sides of the flush: 254, 255 and 256 around the first, 511 just past the
  // second at 510.
  for (int n : {1, 2, 3, 254, 255, 256, 511, 1000}) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(std::to_string(rng() % 50));
    const SimHash sh(64);
    EXPECT_EQ(sh.Calculate(Tokens(texts, 1.0)), sh.Calculate(Tokens(texts, 2.0))) << n;
  }
}

TEST(SimHashTest, DistanceSimilarityAndLevels) {
  const SimHash sh(64);
  EXPECT_EQ(SimHash::HammingDistance(0, ~0ULL), 64);
  EXPECT_EQ(sh.Similarity(0, ~0ULL), 0.0);
  EXPECT_EQ(sh.Similarity(0x1234, 0x1234), 1.0);
  EXPECT_EQ(sh.Similarity(0, 1), 1.0 - 1.0 / 64);
  // The limit is inclusive: three differing bits pass a limit of 3, four do not.
  EXPECT_TRUE(sh.IsSimilar(0, 0b111, 3));
  EXPECT_FALSE(sh.IsSimilar(0, 0b1111, 3));

  struct Case {
    int distance;
    const char* level;
  };
  const Case cases[] = {{0, "high"}, {3, "high"}, {4, "medium"}, {6, "medium"},
                        {7, "low"},  {10, "low"}, {11, "none"},  {64, "none"}};
  for (const auto& c : cases) {
    // Sets the lowest bits, so distance 3 gives 0b111. Distance 64 needs its own value because
    // shifting a 64-bit number by 64 is undefined.
    const std::uint64_t b = c.distance == 64 ? ~0ULL : (1ULL << c.distance) - 1;
    EXPECT_EQ(sh.GetSimilarityLevel(0, b), c.level) << c.distance;
    const SimHashPair p = sh.Compare(0, b);
    EXPECT_EQ(p.Hash1, 0u);
    EXPECT_EQ(p.Hash2, b);
    EXPECT_EQ(p.Distance, c.distance);
    EXPECT_EQ(p.Level, c.level);
    // Exact comparison of doubles works here since dividing by 64, a power of two, loses nothing:
    // distance 3 gives 0.953125 on both sides.
    EXPECT_EQ(p.Similarity, 1.0 - c.distance / 64.0);
  }
}

TEST(SimHashTest, ZeroBitSizeNeverGivesNaN) {
  // A size of 0 falls back to 64; kept as 0, it would make the similarity divide zero by zero.
  const SimHash sh(0);
  EXPECT_EQ(sh.BitSize(), 64);
  EXPECT_FALSE(std::isnan(sh.Similarity(0, 0)));
}

TEST(SimHashTest, HexForms) {
  EXPECT_EQ(SimHash::ToHexString(0), "0");
  EXPECT_EQ(SimHash::ToHexString(255), "ff");
  EXPECT_EQ(SimHash::ToHexString(0xe71fa2190541574bULL), "e71fa2190541574b");
  struct Case {
    std::string text;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"FF", 255},
      {"ff", 255},
      {"0x1", 0},
      {"", 0},
      {"12 ", 0},
      {"e71fa2190541574b", 0xe71fa2190541574bULL},
      // Digits past the sixteenth push the first ones out.
      {"1e71fa2190541574b", 0xe71fa2190541574bULL},
  };
  for (const auto& c : cases) EXPECT_EQ(SimHash::FromHexString(c.text), c.value) << c.text;
}

TEST(SimHashTest, FindSimilarPairsListsEachPairOnce) {
  const SimHash sh(64);
  // Only ab (2), ad (1) and bd (1) are within the limit; c is at least 62 bits from the others.
  // The expected list also fixes the order, by first and then second identifier.
  const std::map<std::string, std::uint64_t> hashes{{"a", 0}, {"b", 0b11}, {"c", ~0ULL}, {"d", 0b1}};
  const auto pairs = sh.FindSimilarPairs(hashes, 2);
  std::vector<std::string> got;
  for (const auto& p : pairs) got.push_back(p.DocID1 + p.DocID2 + ":" + std::to_string(p.Distance));
  EXPECT_EQ(got, (std::vector<std::string>{"ab:2", "ad:1", "bd:1"}));
  EXPECT_EQ(pairs[0].Similarity, 1.0 - 2 / 64.0);
}

}  // namespace
}  // namespace veltrane::algorithm
