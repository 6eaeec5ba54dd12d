/*
 * Converts between UTF-8 bytes and code points, with DecodeRune as the one judge of multi-byte
 * sequences. The decoding loops here advance a byte index by the size it returns, which is at
 * least 1, so they end on malformed input too. Several of them take bytes below 0x80 directly and
 * call the decoder only for the rest. The views that TrimSpace and Fields return point into the
 * caller's text, which must outlive them.
 */
#include "common/utf8.h"

namespace veltrane::common {
namespace {

constexpr bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  const DecodedRune bad{kReplacementChar, 1};
  // 0x80 to 0xBF continue a sequence and cannot start one, 0xC0 and 0xC1 could only begin overlong
  // forms of ASCII, and a lead above 0xF4 would pass U+10FFFF.
  if (c0 < 0xC2 || c0 > 0xF4) return bad;
  if (c0 < 0xE0) {
    if (left < 2 || !IsCont(p[1])) return bad;
    // The lead gives the high five bits and the second byte the low six: C3 A9 gives 0xC0 | 0x29 =
    // U+00E9.
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 == 0xE0) lo = 0xA0;
  else if (c0 == 0xED) hi = 0x9F;
  else if (c0 == 0xF0) lo = 0x90;
  else if (c0 == 0xF4) hi = 0x8F;
  // The length is tested first, so p[1] is not read past the end. A failure consumes just the
  // lead, and decoding resumes at the next byte: ED A0 80, a surrogate, comes out as three
  // replacement characters.
  if (left < 2 || p[1] < lo || p[1] > hi) return bad;
  if (c0 < 0xF0) {
    if (left < 3 || !IsCont(p[2])) return bad;
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  if (left < 4 || !IsCont(p[2]) || !IsCont(p[3])) return bad;
  return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                (p[3] & 0x3F)),
          4};
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the string never
  // regrows.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
    return;
  }
  // Replaced before the length is chosen, so the substitute takes the three-byte branch and is
  // written EF BF BD.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
}

std::string EncodeUtf8(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendUtf8(out, r);
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s, i).size;
  }
  return n;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    // The size tells an invalid byte from a U+FFFD that really stands in the text, which decodes
    // with size 3 and is valid.
    if (d.rune == kReplacementChar && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    if (d.rune == kReplacementChar && d.size == 1) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

bool IsSpace(char32_t r) {
  if (r <= 0xFF) return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0;
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  // One forward pass: the text runs from the first to the end of the last non-space code point.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    if (!IsSpace(d.rune)) {
      // Inside the loop i is below s.size(), so that value can stand for "no text seen yet".
      if (begin == s.size()) begin = i;
      end = i + d.size;
    }
    i += d.size;
  }
  // For " a b " begin is 1 and end is 4, giving "a b". Blank text leaves end at 0, which yields an
  // empty view.
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  ForEachField(s, [&](std::string_view f) { out.push_back(f); });
  return out;
}

std::size_t FieldCount(std::string_view s) {
  std::size_t n = 0;
  ForEachField(s, [&](std::string_view) { ++n; });
  return n;
}

bool IsBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    if (!IsSpace(d.rune)) return false;
    i += d.size;
  }
  return true;
}

}  // namespace veltrane::common
