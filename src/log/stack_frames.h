// Return addresses as the lines of a crash report's stack.
#pragma once

#include <string>

namespace veltrane::log {

// "#0 module(function+0x1f) [0x...]" a line, from frames[skip] on, names demangled.
std::string FormatFrames(void* const* frames, int count, int skip);

}  // namespace veltrane::log
