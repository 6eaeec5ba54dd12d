/*
 * Holds each listed status and mode to its exact text in both directions: the value must print as
 * the text, and the text must parse back to the same value. Texts that match none of them must
 * give a result that tests false.
 */
#include <gtest/gtest.h>

#include "service/compare/comparison_types.h"

namespace veltrane::service {
namespace {

TEST(ComparisonValues, StatusesAndModesReadBackFromTheirTexts) {
  const std::pair<ComparisonStatus, const char*> statuses[] = {
      {ComparisonStatus::kPending, "pending"},     {ComparisonStatus::kRunning, "running"},
      {ComparisonStatus::kCompleted, "completed"}, {ComparisonStatus::kFailed, "failed"},
      {ComparisonStatus::kCancelled, "cancelled"},
  };
  for (const auto& [status, text] : statuses) {
    EXPECT_EQ(ToString(status), text);
    EXPECT_EQ(ParseComparisonStatus(text), status) << text;
  }
  const std::pair<ComparisonMode, const char*> modes[] = {
      {ComparisonMode::kOneToOne, "1:1"}, {ComparisonMode::kOneToMany, "1:N"}, {ComparisonMode::kManyToMany, "N:N"}};
  for (const auto& [mode, text] : modes) {
    EXPECT_EQ(ToString(mode), text);
    EXPECT_EQ(ParseComparisonMode(text), mode) << text;
  }
  // Matching is exact, with no trimming or case folding: "Completed" fails on its capital and "
  // pending" on its leading space.
  for (const char* unknown : {"", "Completed", "done", " pending"}) EXPECT_FALSE(ParseComparisonStatus(unknown)) << unknown;
  for (const char* unknown : {"", "n:n", "1:n", "N:N "}) EXPECT_FALSE(ParseComparisonMode(unknown)) << unknown;
}

}  // namespace
}  // namespace veltrane::service
