/*
 * Cuts a string into pieces that are copies, so the result stays valid after the input is gone.
 */
#include "cli/text_split.h"

#include "common/utf8.h"

namespace veltrane::cli {

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    // Empty input gives no piece on this path, unlike the one empty piece below.
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t n = common::DecodeRune(s, i).size;
      out.emplace_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    // Matches do not overlap: "aaa" cut by "aa" gives "" and "a".
    start = at + sep.size();
  }
  // The tail is added even when empty, so "a," gives two pieces.
  out.emplace_back(s.substr(start));
  return out;
}

}  // namespace veltrane::cli
