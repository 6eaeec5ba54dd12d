// The stack at the throw. The C++ runtime's throw entry is wrapped here: on a thread that keeps
// throw stacks it records the frames before handing the exception to the real entry, which the
// dynamic linker finds next in the search order (the sanitizers' wrapper, then the C++ runtime).
#include <cstdlib>
#include <typeinfo>

#include "common/next_symbol.h"
#include "common/stack_walk.h"
#include "log/crash.h"
#include "log/stack_frames.h"

namespace veltrane::log {
namespace {

constexpr int kMaxThrowFrames = 64;

thread_local bool t_keep = false;
thread_local int t_frame_count = 0;
thread_local void* t_frames[kMaxThrowFrames];

}  // namespace

void KeepThrowStacks(bool keep) {
  t_keep = keep;
  t_frame_count = 0;
}

std::string LastThrowStack() {
  // Frame 0 is the wrapper below.
  return FormatFrames(t_frames, t_frame_count, 1);
}

}  // namespace veltrane::log

// AddressSanitizer wraps the throw entry to unpoison the stack that the throw leaves. Where its
// runtime is linked into the program, this wrapper takes the place of that one, so it does the
// same; elsewhere the weak name is null.
extern "C" void __asan_handle_no_return() __attribute__((weak));

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const Throw real_throw = reinterpret_cast<Throw>(veltrane::common::NextSymbol("__cxa_throw"));
  if (veltrane::log::t_keep) {
    veltrane::log::t_frame_count = veltrane::common::CallerStack(veltrane::log::t_frames, veltrane::log::kMaxThrowFrames);
  }
  if (real_throw == nullptr) std::abort();
  if (__asan_handle_no_return != nullptr) __asan_handle_no_return();
  real_throw(object, type, destroy);
  __builtin_unreachable();
}
