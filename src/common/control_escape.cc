#include "common/control_escape.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace veltrane::common {

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [rune, size] = DecodeRune(s, i);
    if (rune == kReplacementChar && size == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else if (rune == '\t') {
      out += "\\t";
    } else if (rune == '\n') {
      out += "\\n";
    } else if (rune == '\r') {
      out += "\\r";
    } else if (rune < 0x20 || rune == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
    } else if (rune >= 0x80 && rune <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
    } else {
      out.append(s.substr(i, size));
    }
    i += size;
  }
  return out;
}

}  // namespace veltrane::common
