#include "common/stack_walk.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace veltrane::common {

namespace {
constexpr int kMaxFrames = 128;
}  // namespace

// Kept a call of its own, so that its frame is always the one left out.
__attribute__((noinline)) int CallerStack(void** frames, int max) {
  if (max > kMaxFrames) max = kMaxFrames;
  if (max <= 0) return 0;
  void* all[kMaxFrames + 1];
  const int n = ::backtrace(all, max + 1);
  if (n <= 1) return 0;
  std::memcpy(frames, all + 1, static_cast<std::size_t>(n - 1) * sizeof(void*));
  return n - 1;
}

std::vector<std::string> FrameNames(void* const* frames, int count) {
  if (count <= 0) return {};
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  if (!symbols) return {};
  return std::vector<std::string>(symbols.get(), symbols.get() + count);
}

}  // namespace veltrane::common
