/*
 * Reads the text two digits at a time and gives one byte per pair; a bad pair discards everything
 * decoded so far.
 */
#include "storage/hex.h"

namespace veltrane::storage {
namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "4a" gives 4 << 4 | 10 = 74.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace veltrane::storage
