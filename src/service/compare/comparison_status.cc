#include "common/enum_text.h"
#include "service/compare/comparison_types.h"

namespace veltrane::service {

namespace {

// Indexed by the enumerators, in their order. A comparison's status is written as the scheduler
// writes the task's.
constexpr std::string_view kStatusTexts[] = {"pending", "running", "completed", "failed",
                                             "cancelled"};
constexpr std::string_view kModeTexts[] = {"1:1", "1:N", "N:N"};

}  // namespace

std::string_view ToString(ComparisonMode mode) {
  return kModeTexts[static_cast<std::size_t>(mode)];
}

std::optional<ComparisonMode> ParseComparisonMode(std::string_view text) {
  return common::EnumFromText<ComparisonMode>(kModeTexts, text);
}

std::string_view ToString(ComparisonStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<ComparisonStatus> ParseComparisonStatus(std::string_view text) {
  return common::EnumFromText<ComparisonStatus>(kStatusTexts, text);
}

}  // namespace veltrane::service
