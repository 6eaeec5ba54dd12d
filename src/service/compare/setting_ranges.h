// The ranges of the comparison's settings, wherever a face takes them from the user: beyond them
// the matcher finds nothing a person would call a copy, or takes hours.
#pragma once

#include "common/value_range.h"

namespace veltrane::service {

// Similarities and thresholds are shares.
inline constexpr common::FloatRange kShareRange{.min = 0, .max = 1};
// The same thresholds as the window's sliders give them, in percent.
inline constexpr common::IntRange kPercentRange{.min = 0, .max = 100};
inline constexpr common::IntRange kMinWordsRange{.min = 1, .max = 10000};
inline constexpr common::IntRange kNGramRange{.min = 1, .max = 10};

}  // namespace veltrane::service
