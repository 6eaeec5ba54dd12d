// The risk level at its bounds and its text.
#include <gtest/gtest.h>

#include <cmath>

#include "service/compare/risk_level.h"

namespace veltrane::service {
namespace {

// Pins the mapping between similarity and level word in both directions: a number passes through
// risk::Of and ToString, and a word must parse back to its level.
TEST(RiskLevelTest, StrictBoundsAndText) {
  struct Case {
    double similarity;
    std::string_view want;
  };
  // Both bounds belong to the lower level. NaN fails every ordered comparison, so it must end up
  // low.
  const Case cases[] = {
      {0.81, "high"}, {0.8000001, "high"}, {0.8, "medium"}, {0.5000001, "medium"},
      {0.5, "low"},   {0, "low"},          {1, "high"},     {std::nan(""), "low"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToString(risk::Of(c.similarity)), c.want) << c.similarity;
}

TEST(RiskLevelTest, WordsReadBackAndForeignWordsAreRefused) {
  for (RiskLevel level : {kRiskLow, kRiskMedium, kRiskHigh}) EXPECT_EQ(ParseRiskLevel(ToString(level)), level);
  // Parsing is exact: case and a trailing space matter.
  for (std::string_view foreign : {"", "High", "none", "高", "low "}) EXPECT_FALSE(ParseRiskLevel(foreign)) << foreign;
}

}  // namespace
}  // namespace veltrane::service
