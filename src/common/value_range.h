// The values a setting takes, both ends included: the command line's options and the desktop
// face's records are held to the same ones.
#pragma once

#include <cstdint>
#include <limits>

namespace veltrane::common {

struct IntRange {
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr bool Holds(std::int64_t v) const { return v >= min && v <= max; }
};

struct FloatRange {
  double min = -std::numeric_limits<double>::max();
  double max = std::numeric_limits<double>::max();
  // Written so that NaN is outside every range.
  constexpr bool Holds(double v) const { return v >= min && v <= max; }
};

}  // namespace veltrane::common
