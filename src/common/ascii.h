// Case rules for ASCII letters only, for keys and keywords that are ASCII by contract; any
// other byte, and every byte of a multi-byte character, compares as itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::common {

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace veltrane::common
