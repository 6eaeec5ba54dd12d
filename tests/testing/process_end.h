// Waiting for the end of a process that is not necessarily a child of the test, such as one a
// program under test left behind or a member of a group it ended.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace veltrane::testing {

// True once `pid` has ended (a zombie has), false when it still runs after `limit`. Waits on the
// kernel's notice of the end rather than looking at /proc again and again.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit);

}  // namespace veltrane::testing
