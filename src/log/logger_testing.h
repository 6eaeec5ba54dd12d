// For tests only: puts the process-wide logging state back to its start.
#pragma once

namespace veltrane::log::testing {

// Closes every logger, forgets the data folder and lets InitLogger and the fallback run again.
void ResetLoggingForTest();

}  // namespace veltrane::log::testing
