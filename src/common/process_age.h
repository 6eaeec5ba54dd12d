// How long the process has run, as the kernel counts it.
#pragma once

#include <optional>

#include "common/time.h"

namespace veltrane::common {

// Time since the kernel started this process, on the boot clock (time suspended counts), from
// its record of the start in /proc; nothing when that record cannot be read.
std::optional<Duration> ProcessAge();

}  // namespace veltrane::common
