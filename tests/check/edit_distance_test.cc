/*
 * Pins edit distance and similarity to a small table of known answers, then compares them with a
 * second implementation on 200 pairs of random strings.
 */
#include "check/edit_distance.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "algorithm/edit_distance.h"

namespace veltrane::check {
namespace {

// The engine's copy must agree with the one the property comparison uses, in both orders.
TEST(CheckEditDistanceTest, AgreesWithTheAlgorithmCopy) {
  struct Case {
    std::string a;
    std::string b;
    int distance;
    double similarity;
  };
  // Similarity is one minus distance over the longer length in characters, not bytes: "abcd" to
  // "bcde" drops a and adds e, giving 1 - 2/4 = 0.5. An invalid byte counts as one character.
  const Case cases[] = {
      {"", "", 0, 1.0},
      {"abc", "", 3, 0.0},
      {"abcd", "bcde", 2, 0.5},
      {"甲乙", "甲丙", 1, 0.5},
      {"a\xFF", "a", 1, 0.5},
  };
  const EditDistance ed;
  for (const auto& c : cases) {
    EXPECT_EQ(ed.Calculate(c.a, c.b), c.distance) << c.a;
    EXPECT_EQ(ed.Calculate(c.b, c.a), c.distance) << c.a;
    EXPECT_EQ(ed.Similarity(c.a, c.b), c.similarity) << c.a;
    EXPECT_EQ(ed.Similarity(c.b, c.a), c.similarity) << c.a;
  }

  const algorithm::EditDistance other;
  // The fixed seed gives the same strings on every run, so a failure repeats.
  std::mt19937 rng(17);
  const std::string alphabet[] = {"甲", "乙", "丙", "a", "b", "\xFF", " "};
  for (int round = 0; round < 200; ++round) {
    std::string a, b;
    for (int i = static_cast<int>(rng() % 150); i > 0; --i) a += alphabet[rng() % std::size(alphabet)];
    for (int i = static_cast<int>(rng() % 150); i > 0; --i) b += alphabet[rng() % std::size(alphabet)];
    ASSERT_EQ(ed.Calculate(a, b), other.Calculate(a, b));
    ASSERT_EQ(ed.Calculate(b, a), other.Calculate(a, b));
    // Compares doubles exactly, so both copies must round alike.
    ASSERT_EQ(ed.Similarity(a, b), other.Similarity(b, a));
  }
}

}  // namespace
}  // namespace veltrane::check
