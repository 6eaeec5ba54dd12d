/*
 * Walks a text one decoded code point at a time and copies or rewrites each according to
 * IsEscapedRune. Both public functions run the same loop and differ only in whether newline and
 * tab pass through unchanged.
 */
#include "common/control_escape.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace veltrane::common {
namespace {

std::string Escape(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [rune, size] = DecodeRune(s, i);
    // The size tells a bad byte from a real U+FFFD in the text, which takes three bytes in UTF-8
    // and is copied as it stands.
    if (rune == kReplacementChar && size == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else if (!IsEscapedRune(rune) || (keep_lines && (rune == '\n' || rune == '\t'))) {
      out.append(s.substr(i, size));
    } else if (rune == '\t') {
      out += "\\t";
    } else if (rune == '\n') {
      out += "\\n";
    } else if (rune == '\r') {
      out += "\\r";
    } else if (rune < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
    }
    i += size;
  }
  return out;
}

}  // namespace

bool IsEscapedRune(char32_t rune) {
  return rune < 0x20 || (rune >= 0x7f && rune <= 0x9f) || (rune >= 0x202a && rune <= 0x202e) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

std::string EscapeControls(std::string_view s) { return Escape(s, false); }

std::string EscapeControlsKeepingLines(std::string_view s) { return Escape(s, true); }

}  // namespace veltrane::common
