/*
 * Turns captured stack addresses into numbered text lines, falling back to the raw symbol text or
 * the bare address when no readable name is found.
 */
#include "log/stack_frames.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/stack_walk.h"

namespace veltrane::log {
namespace {

// backtrace_symbols gives "module(mangled+0x1f) [0x...]"; the mangled name is made readable.
std::string ReadableFrame(std::string_view frame) {
  const std::size_t open = frame.find('(');
  // Searching from the parenthesis on skips a plus in the module name, as in "libstdc++.so(".
  const std::size_t plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  // A frame such as "module(+0x1f)" has no name to demangle and stays as it is.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(frame);
  }
  const std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  // The demangler allocates its result with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return std::string(frame);
  return std::string(frame.substr(0, open + 1)) + name.get() + std::string(frame.substr(plus));
}

}  // namespace

std::string FormatFrames(void* const* frames, int count, int skip) {
  if (count <= skip) return {};
  const std::vector<std::string> names = common::FrameNames(frames, count);
  std::string out;
  for (int i = skip; i < count; ++i) {
    // Numbering restarts after the skipped frames: count 5 and skip 2 give #0 to #2.
    out += fmt::format("#{} ", i - skip);
    if (!names.empty()) {
      out += ReadableFrame(names[i]);
    } else {
      out += fmt::format("{}", frames[i]);
    }
    out += '\n';
  }
  return out;
}

}  // namespace veltrane::log
