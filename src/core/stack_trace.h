// The calling thread's stack as text, for crash entries.
#pragma once

#include <string>

namespace veltrane::core {

// One frame a line, innermost first; symbol names are demangled where the binary exports them.
std::string CurrentStackTrace();

}  // namespace veltrane::core
