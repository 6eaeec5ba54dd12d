// The return addresses on the calling thread's stack, and their names.
#pragma once

#include <string>
#include <vector>

namespace veltrane::common {

// Up to `max` return addresses of the caller's stack into `frames`, the caller's own frame
// first; their number. At most 128.
int CallerStack(void** frames, int max);

// A name for each frame as the C library gives it, "module(symbol+0x1f) [0x...]"; empty when
// the names cannot be had.
std::vector<std::string> FrameNames(void* const* frames, int count);

}  // namespace veltrane::common
