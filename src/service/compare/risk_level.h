// The risk level of a compared pair, decided in one place from its overall similarity and
// turned into words only where a face or a stored record shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrane::service {

enum class RiskLevel : std::uint8_t {
  kRiskLow,     // "low"
  kRiskMedium,  // "medium"
  kRiskHigh,    // "high"
};
using enum RiskLevel;

// "high", "medium" or "low", as reports and records write it.
constexpr std::string_view ToString(RiskLevel level) {
  switch (level) {
    case kRiskHigh: return "high";
    case kRiskMedium: return "medium";
    case kRiskLow: break;
  }
  return "low";
}

constexpr std::optional<RiskLevel> ParseRiskLevel(std::string_view text) {
  for (RiskLevel level : {kRiskLow, kRiskMedium, kRiskHigh}) {
    if (ToString(level) == text) return level;
  }
  return std::nullopt;
}

namespace risk {

// Strict bounds: above 0.8 is high, above 0.5 medium; exactly 0.8 is medium, exactly 0.5 low.
inline constexpr double kHighAbove = 0.8;
inline constexpr double kMediumAbove = 0.5;

constexpr RiskLevel Of(double similarity) {
  if (similarity > kHighAbove) return kRiskHigh;
  if (similarity > kMediumAbove) return kRiskMedium;
  return kRiskLow;  // also NaN
}

}  // namespace risk
}  // namespace veltrane::service
