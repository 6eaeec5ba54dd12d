// The risk level of a compared pair, decided in one place from its overall similarity and
// turned into words only where a face or a stored record shows it.
#pragma once

#include <string_view>

namespace veltrane::service::risk {

enum class Level { kLow, kMedium, kHigh };

// Strict bounds: above 0.8 is high, above 0.5 medium; exactly 0.8 is medium, exactly 0.5 low.
inline constexpr double kHighAbove = 0.8;
inline constexpr double kMediumAbove = 0.5;

constexpr Level Of(double similarity) {
  if (similarity > kHighAbove) return Level::kHigh;
  if (similarity > kMediumAbove) return Level::kMedium;
  return Level::kLow;  // also NaN
}

// "high", "medium" or "low", as reports and records write it.
constexpr std::string_view Text(Level level) {
  switch (level) {
    case Level::kHigh: return "high";
    case Level::kMedium: return "medium";
    case Level::kLow: break;
  }
  return "low";
}

}  // namespace veltrane::service::risk
