/*
 * Splits a filter at its semicolons and rewrites each pattern so that a case-sensitive matcher
 * accepts both cases. Letters outside brackets become small sets of their own, while an existing
 * bracket is widened in place, because brackets do not nest in a glob.
 */
#include "desktop/file_filters.h"

#include "common/ascii.h"

namespace veltrane::desktop {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char OtherCase(char c) { return c >= 'a' && c <= 'z' ? Upper(c) : common::LowerAscii(c); }

// Inside a bracket the other case of each letter and range joins the same set:
// "[ch]" becomes "[chCH]", "[a-c]" becomes "[a-cA-C]".
std::string FoldBracket(std::string_view set) {
  std::string extra;
  for (std::size_t i = 0; i < set.size();) {
    const char c = set[i];
    // A range is mirrored as a whole: "a-c" adds "A-C". One such as "0-9" falls through and adds
    // nothing.
    if (i + 2 < set.size() && set[i + 1] == '-' && IsAsciiLetter(c) && IsAsciiLetter(set[i + 2])) {
      extra += OtherCase(c);
      extra += '-';
      extra += OtherCase(set[i + 2]);
      i += 3;
      continue;
    }
    if (IsAsciiLetter(c)) extra += OtherCase(c);
    ++i;
  }
  // The original set stays in front, so a leading '!' still negates: "!a" gives "[!aA]".
  return "[" + std::string(set) + extra + "]";
}

std::string FoldCase(std::string_view glob) {
  std::string out;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '[') {
      // The search skips the character right after '[', since a ']' there is a member of the set,
      // as in "[]a]". Without a closing bracket the '[' is copied as it is.
      const std::size_t close = glob.find(']', i + 2);
      if (close != std::string_view::npos) {
        out += FoldBracket(glob.substr(i + 1, close - i - 1));
        i = close;
        continue;
      }
    }
    if (IsAsciiLetter(c)) {
      out += '[';
      out += common::LowerAscii(c);
      out += Upper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> CaseInsensitiveGlobs(std::string_view pattern) {
  std::vector<std::string> globs;
  while (true) {
    const std::size_t cut = pattern.find(';');
    // At the last pattern `cut` is npos, and substr then takes all that remains.
    const std::string_view one = TrimBlanks(pattern.substr(0, cut));
    if (!one.empty()) globs.push_back(FoldCase(one));
    if (cut == std::string_view::npos) break;
    pattern.remove_prefix(cut + 1);
  }
  return globs;
}

}  // namespace veltrane::desktop
