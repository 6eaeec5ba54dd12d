/*
 * Copies text through and replaces the character references it can decode with UTF-8. UnescapeHtml
 * jumps from one '&' to the next and hands the rest of the input to DecodeReference, which appends
 * to the shared output and returns the bytes it used, at least one, so the scan moves on. Decoded
 * output is not scanned again: "&amp;lt;" becomes "&lt;" and stays so.
 */
#include "parser/html_unescape.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/utf8.h"

namespace veltrane::parser {

namespace {

struct Entity {
  // Without the '&' but with the semicolon if there is one: "lt;" and "lt" are different keys.
  std::string_view name;
  char32_t first;
  // 0 when the reference stands for a single code point.
  char32_t second;
};

constexpr Entity kEntities[] = {
#include "parser/html_entity_table.inc"
};

// The longest legacy name that may stand without its semicolon.
constexpr std::size_t kLongestWithoutSemicolon = 6;

// &#128; to &#159; name Windows-1252 characters in real-world text.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const Entity* Lookup(std::string_view name) {
  // The binary search needs the table sorted by name in string_view order; an entry out of place
  // may not be found.
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it != std::end(kEntities) && it->name == name) return &*it;
  return nullptr;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decodes the reference starting at s[0] == '&' into out; returns the bytes consumed.
std::size_t DecodeReference(std::string_view s, std::string& out) {
  if (s.size() <= 1) {
    out.push_back('&');
    return 1;
  }
  std::size_t i = 1;
  if (s[i] == '#') {
    if (s.size() <= 3) {
      out.push_back('&');
      return 1;
    }
    ++i;
    bool hex = false;
    if (s[i] == 'x' || s[i] == 'X') {
      hex = true;
      ++i;
    }
    // 32-bit wrapping arithmetic: an absurdly long number ends up invalid, never UB.
    std::uint32_t x = 0;
    while (i < s.size()) {
      char c = s[i++];
      if (c >= '0' && c <= '9') {
        x = (hex ? 16 : 10) * x + static_cast<std::uint32_t>(c - '0');
        continue;
      }
      if (hex && c >= 'a' && c <= 'f') {
        x = 16 * x + static_cast<std::uint32_t>(c - 'a' + 10);
        continue;
      }
      if (hex && c >= 'A' && c <= 'F') {
        x = 16 * x + static_cast<std::uint32_t>(c - 'A' + 10);
        continue;
      }
      // A semicolon is used up with the reference; another byte is given back as ordinary text.
      if (c != ';') --i;
      break;
    }
    // "&#9;" uses four bytes and is decoded; "&#9x" stops at i == 3, so only the '&' is written
    // and the caller copies the rest as text.
    if (i <= 3) {
      out.push_back('&');
      return 1;
    }
    // Values from 0x80000000 up turn negative here and meet the v <= 0 test below.
    auto v = static_cast<std::int32_t>(x);
    char32_t r;
    if (v >= 0x80 && v <= 0x9F) {
      // &#150; is 0x96, index 22, which gives 0x2013.
      r = kWindows1252[v - 0x80];
    } else if (v <= 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
      r = common::kReplacementChar;
    } else {
      r = static_cast<char32_t>(v);
    }
    common::AppendUtf8(out, r);
    return i;
  }
  while (i < s.size()) {
    char c = s[i++];
    if (IsAlnum(c)) continue;
    if (c != ';') --i;
    break;
  }
  std::string_view name = s.substr(1, i - 1);
  if (!name.empty()) {
    if (const Entity* e = Lookup(name)) {
      common::AppendUtf8(out, e->first);
      if (e->second != 0) common::AppendUtf8(out, e->second);
      return i;
    }
    // A legacy name followed by more letters: "&ampx" is "&x".
    std::size_t max_len = std::min(name.size() - 1, kLongestWithoutSemicolon);
    // The longest prefix wins, and one letter is not tried. "ampx" starts at j = 3, finds "amp"
    // and returns 4, the '&' included.
    for (std::size_t j = max_len; j > 1; --j) {
      const Entity* e = Lookup(name.substr(0, j));
      if (e != nullptr && e->second == 0) {
        common::AppendUtf8(out, e->first);
        return j + 1;
      }
    }
  }
  // An unknown name stays as written, with its semicolon if it had one.
  out.append(s.substr(0, i));
  return i;
}

}  // namespace

std::string UnescapeHtml(std::string_view s) {
  std::size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (amp != std::string_view::npos) {
    out.append(s.substr(pos, amp - pos));
    pos = amp + DecodeReference(s.substr(amp), out);
    amp = s.find('&', pos);
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace veltrane::parser
