/*
 * Captures the current call stack and writes it as text, one frame to a line. Each symbol line
 * passes through DemangleLine, which returns it unchanged when it finds no name to demangle.
 */
#include "core/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace veltrane::core {
namespace {

// backtrace_symbols gives "file(mangled+0x1f) [0xaddr]"; show the mangled part demangled.
std::string DemangleLine(std::string_view line) {
  const auto open = line.find('(');
  // Searched from the parenthesis on, so a '+' in the file's path is not mistaken for the offset.
  const auto plus = line.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(line);
  }
  const std::string mangled(line.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return std::string(line);
  std::string out(line.substr(0, open + 1));
  out += name.get();
  out += line.substr(plus);
  return out;
}

}  // namespace

std::string CurrentStackTrace() {
  // Deeper stacks are cut to their innermost 64 frames.
  void* frames[64];
  const int n = backtrace(frames, 64);
  // The array and its strings are one malloc block, so only the array is freed.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    if (symbols) {
      out += DemangleLine(symbols.get()[i]);
    } else {
      out += "?";
    }
    out += '\n';
  }
  return out;
}

}  // namespace veltrane::core
