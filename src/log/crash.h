// What a crash report records about the process; also for other crash handlers (a task's).
#pragma once

#include <string>

namespace veltrane::log {

// The calling thread's stack, one frame a line, innermost first, this function left out.
std::string StackTrace();
// The live threads of the process from /proc/self/status; at least 1.
int LiveThreadCount();

}  // namespace veltrane::log
