// Texts of values as the stored files, messages and logs write them: %v-style numbers,
// durations and lists, and the number forms of JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace veltrane::common {

// Shortest round-trip digits, in exponent form when the decimal exponent is < -4 or >= 6
// for %v ("1e+06", "123456", "0.85", "1e-05").
std::string FormatFloat(double v);
// Shortest round-trip digits in fixed form, exponent form below 1e-6 or from 1e21 ("1e-7").
// NaN and infinities have no JSON form and are written as "null".
std::string FormatJsonFloat(double v);
// "1.5s", "250ms", "2m0s", "1h0m0s", "0s", "1.5µs".
std::string FormatDuration(Duration d);
// "[a b c]".
std::string FormatList(const std::vector<std::string>& items);
inline std::string FormatBool(bool b) { return b ? "true" : "false"; }

}  // namespace veltrane::common
