#include "core/task.h"
#include "service/compare/comparison_types.h"

namespace veltrane::service {

namespace {

// A comparison's status is written as the scheduler writes the task's.
struct StatusName {
  ComparisonStatus status;
  core::TaskStatus task;
};

constexpr StatusName kStatusNames[] = {
    {ComparisonStatus::kPending, core::kStatusPending},     {ComparisonStatus::kRunning, core::kStatusRunning},
    {ComparisonStatus::kCompleted, core::kStatusCompleted}, {ComparisonStatus::kFailed, core::kStatusFailed},
    {ComparisonStatus::kCancelled, core::kStatusCancelled},
};

struct ModeName {
  ComparisonMode mode;
  std::string_view text;
};

constexpr ModeName kModeNames[] = {
    {ComparisonMode::kOneToOne, "1:1"},
    {ComparisonMode::kOneToMany, "1:N"},
    {ComparisonMode::kManyToMany, "N:N"},
};

}  // namespace

std::string_view ModeText(ComparisonMode mode) {
  for (const auto& n : kModeNames) {
    if (n.mode == mode) return n.text;
  }
  return kModeNames[0].text;
}

std::optional<ComparisonMode> ParseComparisonMode(std::string_view text) {
  for (const auto& n : kModeNames) {
    if (n.text == text) return n.mode;
  }
  return std::nullopt;
}

std::string_view StatusText(ComparisonStatus status) {
  for (const auto& n : kStatusNames) {
    if (n.status == status) return core::ToString(n.task);
  }
  return core::ToString(core::kStatusPending);
}

std::optional<ComparisonStatus> ParseComparisonStatus(std::string_view text) {
  for (const auto& n : kStatusNames) {
    if (core::ToString(n.task) == text) return n.status;
  }
  return std::nullopt;
}

}  // namespace veltrane::service
