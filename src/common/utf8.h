// UTF-8 under one rule for the whole program: every byte that does not start a valid sequence
// is one code point, U+FFFD, of width one byte. Positions and lengths count code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::common {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  std::size_t size;  // bytes consumed, 1 for an invalid byte
};

// Decodes the code point starting at byte `pos`; `pos` must be < s.size().
DecodedRune DecodeRune(std::string_view s, std::size_t pos);

// The code points of `s`.
std::u32string DecodeUtf8(std::string_view s);
// Appends `r` as UTF-8; surrogates and values past U+10FFFF are written as U+FFFD.
void AppendUtf8(std::string& out, char32_t r);
std::string EncodeUtf8(std::u32string_view runes);

std::size_t RuneCount(std::string_view s);
bool IsValidUtf8(std::string_view s);
// A copy with each invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// The Unicode White_Space set.
bool IsSpace(char32_t r);
// Leading and trailing white space removed.
std::string_view TrimSpace(std::string_view s);
// The runs of non-space text, white space as TrimSpace counts it.
std::vector<std::string_view> Fields(std::string_view s);
// Calls fn on each run that Fields finds, in order, without holding them all: a text of short
// words would otherwise need a list many times its own size.
template <typename Fn>
void ForEachField(std::string_view s, Fn&& fn) {
  std::size_t i = 0, start = 0;
  bool in_field = false;
  while (i < s.size()) {
    const DecodedRune d = DecodeRune(s, i);
    const bool space = IsSpace(d.rune);
    if (space && in_field) {
      fn(s.substr(start, i - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = i;
      in_field = true;
    }
    i += d.size;
  }
  if (in_field) fn(s.substr(start));
}
// The number of runs Fields finds.
std::size_t FieldCount(std::string_view s);
// True when the text is empty or holds only white space.
bool IsBlank(std::string_view s);

}  // namespace veltrane::common
