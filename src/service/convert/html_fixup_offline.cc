// Preview pages are converted from outside documents, so nothing in them may run and nothing
// may be fetched from elsewhere: an image loaded from a bidder's server tells the bidder when a
// bid is opened. A scanner of its own rather than the fix-up's patterns: it reads attribute
// values with their quotes, so a ">" inside one does not end the tag, and it copies every tag
// it does not change byte for byte.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "service/convert/html_fixup.h"

namespace veltrane::service {
namespace {

// Stands where a picture from elsewhere was: a light box of the same size.
constexpr std::string_view kRemotePicture =
    "data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%2216%22 height=%2216%22%3E"
    "%3Crect width=%2216%22 height=%2216%22 fill=%22%23e4e7ed%22/%3E%3C/svg%3E";

using common::LowerAscii;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(s[i]) != prefix[i]) return false;
  return true;
}

// Case-insensitive search for a lower-case needle.
std::size_t FindNoCase(std::string_view s, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i)
    if (StartsWithNoCase(s.substr(i), needle)) return i;
  return std::string_view::npos;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A reference that the web view resolves against the page itself: a relative path, or a data
// URL. Anything with a scheme, a host ("//x", "\\x"), or a character reference before its
// first path character (which could spell a scheme's colon) is not.
bool IsLocalReference(std::string_view raw) {
  std::string v;
  for (char c : raw) {
    // Browsers drop tabs and line breaks anywhere in a URL and trim control characters.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    v.push_back(c);
  }
  std::size_t b = 0;
  while (b < v.size() && static_cast<unsigned char>(v[b]) <= 0x20) ++b;
  const std::string_view u = std::string_view(v).substr(b);
  if (u.empty()) return true;
  if (StartsWithNoCase(u, "data:")) return true;
  if (u[0] == '/' || u[0] == '\\') return u.size() < 2 || (u[1] != '/' && u[1] != '\\');
  const std::size_t stop = u.find_first_of(":/\\?#&");
  return stop == std::string_view::npos || (u[stop] != ':' && u[stop] != '&');
}

// One attribute of a tag as written: its text from the blank before it to its end.
struct Attribute {
  std::string name;      // lower case
  std::string_view raw;  // the blanks before it, the name, and "=value" when there is one
  std::string_view value;
  char quote = 0;        // '"', '\'' or 0 when unquoted or absent
  bool has_value = false;
};

struct Tag {
  std::string name;  // lower case
  std::vector<Attribute> attributes;
  std::string_view tail;  // what follows the last attribute: blanks, "/", ">"
  std::size_t end = 0;    // just past the ">"; npos when the text ends first
};

// Reads the opening tag whose "<" stands at `at`; its name starts at at + 1.
Tag ReadTag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  while (i < html.size() && !IsSpace(html[i]) && html[i] != '/' && html[i] != '>') tag.name.push_back(LowerAscii(html[i++]));
  while (true) {
    const std::size_t start = i;
    while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size() || html[i] == '>') {
      tag.tail = html.substr(start, i - start);
      tag.end = i < html.size() ? i + 1 : std::string_view::npos;
      return tag;
    }
    Attribute a;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') {
      a.name.push_back(LowerAscii(html[i++]));
    }
    if (a.name.empty()) a.name.push_back(html[i++]);  // a stray "=": taken as a name, as browsers do
    std::size_t j = i;
    while (j < html.size() && IsSpace(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && IsSpace(html[j])) ++j;
      a.has_value = true;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        a.quote = html[j];
        const std::size_t close = html.find(a.quote, j + 1);
        const std::size_t stop = close == std::string_view::npos ? html.size() : close;
        a.value = html.substr(j + 1, stop - j - 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        std::size_t k = j;
        while (k < html.size() && !IsSpace(html[k]) && html[k] != '>') ++k;
        a.value = html.substr(j, k - j);
        i = k;
      }
    }
    a.raw = html.substr(start, i - start);
    tag.attributes.push_back(std::move(a));
  }
}

// CSS with every reference to elsewhere replaced by "none", quoted addresses emptied and
// @import rules dropped (a page's own style never needs one).
std::string OfflineCss(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  std::size_t i = 0;
  while (i < css.size()) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const std::size_t close = css.find("*/", i + 2);
      const std::size_t stop = close == std::string_view::npos ? css.size() : close + 2;
      out.append(css.substr(i, stop - i));
      i = stop;
    } else if (c == '"' || c == '\'') {
      const std::size_t close = css.find(c, i + 1);
      const std::size_t stop = close == std::string_view::npos ? css.size() : close + 1;
      const std::string_view inner = css.substr(i + 1, (close == std::string_view::npos ? css.size() : close) - i - 1);
      if (IsLocalReference(inner)) {
        out.append(css.substr(i, stop - i));
      } else {
        out.push_back(c);
        out.push_back(c);
      }
      i = stop;
    } else if (StartsWithNoCase(css.substr(i), "url(")) {
      std::size_t j = i + 4;
      char quote = 0;
      std::size_t k = j;
      while (k < css.size() && IsSpace(css[k])) ++k;
      if (k < css.size() && (css[k] == '"' || css[k] == '\'')) {
        quote = css[k];
        const std::size_t close = css.find(quote, k + 1);
        k = close == std::string_view::npos ? css.size() : close + 1;
      }
      const std::size_t close = css.find(')', k);
      const std::size_t stop = close == std::string_view::npos ? css.size() : close + 1;
      std::string_view target = css.substr(j, (close == std::string_view::npos ? css.size() : close) - j);
      while (!target.empty() && IsSpace(target.front())) target.remove_prefix(1);
      while (!target.empty() && IsSpace(target.back())) target.remove_suffix(1);
      if (quote != 0 && target.size() >= 2) target = target.substr(1, target.size() - 2);
      if (IsLocalReference(target)) {
        out.append(css.substr(i, stop - i));
      } else {
        out += "none";
      }
      i = stop;
    } else if (c == '@' && StartsWithNoCase(css.substr(i), "@import")) {
      std::size_t k = i;
      while (k < css.size() && css[k] != ';') {
        if (css[k] == '"' || css[k] == '\'') {
          const std::size_t close = css.find(css[k], k + 1);
          k = close == std::string_view::npos ? css.size() : close;
        }
        if (k < css.size()) ++k;
      }
      i = k < css.size() ? k + 1 : k;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Elements dropped with everything up to their first closing tag.
constexpr std::array<std::string_view, 6> kDroppedElements = {"script", "iframe", "object", "applet", "frameset",
                                                              "noembed"};
// Elements dropped as a tag alone.
constexpr std::array<std::string_view, 4> kDroppedTags = {"embed", "frame", "base", "portal"};
// Attributes whose value the web view fetches.
constexpr std::array<std::string_view, 9> kFetched = {"src",        "srcset",   "background", "poster",  "lowsrc",
                                                      "dynsrc",     "action",   "formaction", "ping"};

template <std::size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view x : list)
    if (s == x) return true;
  return false;
}

bool IsScriptUrl(std::string_view raw) {
  std::string v;
  for (char c : raw)
    if (static_cast<unsigned char>(c) > 0x20) v.push_back(LowerAscii(c));
  return v.starts_with("javascript:") || v.starts_with("vbscript:");
}

// The tag rewritten, or nothing when it stays as written.
std::optional<std::string> OfflineTag(const Tag& tag, std::string_view html, std::size_t at) {
  if (tag.name == "meta") {
    for (const Attribute& a : tag.attributes)
      if (a.name == "http-equiv" && LowerAscii(a.value) == "refresh") return std::string();
  }
  bool changed = false;
  std::string out = "<";
  out.append(html.substr(at + 1, tag.name.size()));
  for (const Attribute& a : tag.attributes) {
    const bool link_like = tag.name == "a" || tag.name == "area";
    std::optional<std::string> replaced;
    if (a.name.starts_with("on")) {
      replaced = "";  // event handlers
    } else if (a.has_value &&
               (OneOf(a.name, kFetched) || ((a.name == "href" || a.name == "xlink:href") && !link_like))) {
      if (a.name == "srcset") {
        // Any candidate from elsewhere drops the whole list; "src" still names the picture.
        std::string_view rest = a.value;
        bool local = true;
        while (!rest.empty()) {
          const std::size_t comma = rest.find(',');
          std::string_view item = rest.substr(0, comma);
          while (!item.empty() && IsSpace(item.front())) item.remove_prefix(1);
          local = local && IsLocalReference(item.substr(0, item.find_first_of(" \t\n\r\f")));
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (!local) replaced = "";
      } else if (!IsLocalReference(a.value)) {
        if (tag.name == "img" && a.name == "src") {
          replaced = std::string(a.raw.substr(0, a.raw.size() - a.value.size() - (a.quote != 0 ? 2 : 0))) +
                     "\"" + std::string(kRemotePicture) + "\"";
        } else {
          replaced = "";
        }
      }
    } else if (link_like && a.name == "href" && IsScriptUrl(a.value)) {
      replaced = "";
    } else if (a.name == "style" && a.has_value) {
      const std::string css = OfflineCss(a.value);
      if (css != a.value) {
        const std::size_t value_at = static_cast<std::size_t>(a.value.data() - a.raw.data());
        replaced = std::string(a.raw.substr(0, value_at)) + css + std::string(a.raw.substr(value_at + a.value.size()));
      }
    }
    if (replaced) {
      changed = true;
      out += *replaced;
    } else {
      out.append(a.raw);
    }
  }
  if (!changed) return std::nullopt;
  out.append(tag.tail);
  out.push_back('>');
  return out;
}

}  // namespace

std::string removeActiveAndRemoteContent(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    const std::string_view at = html.substr(lt);
    if (at.starts_with("<!--")) {
      const std::size_t close = html.find("-->", lt + 4);
      const std::size_t stop = close == std::string_view::npos ? html.size() : close + 3;
      out.append(html.substr(lt, stop - lt));
      i = stop;
      continue;
    }
    if (at.size() < 2 || !IsAsciiLetter(at[1])) {
      out.push_back('<');
      i = lt + 1;
      continue;
    }
    const Tag tag = ReadTag(html, lt);
    if (tag.end == std::string_view::npos) break;  // an unfinished tag at the end is not shown
    if (OneOf(tag.name, kDroppedElements)) {
      const std::size_t close = FindNoCase(html, "</" + tag.name, tag.end);
      if (close == std::string_view::npos) break;  // the rest of the page is the element's
      const std::size_t gt = html.find('>', close);
      i = gt == std::string_view::npos ? html.size() : gt + 1;
      continue;
    }
    if (OneOf(tag.name, kDroppedTags) ||
        (tag.name == "link" && [&] {
          for (const Attribute& a : tag.attributes)
            if (a.name == "href" && !IsLocalReference(a.value)) return true;
          return false;
        }())) {
      i = tag.end;
      continue;
    }
    if (auto rewritten = OfflineTag(tag, html, lt)) {
      out += *rewritten;
    } else {
      out.append(html.substr(lt, tag.end - lt));
    }
    i = tag.end;
    if (tag.name == "style") {
      const std::size_t close = FindNoCase(html, "</style", i);
      const std::size_t stop = close == std::string_view::npos ? html.size() : close;
      out += OfflineCss(html.substr(i, stop - i));
      i = stop;
    }
  }
  return out;
}

}  // namespace veltrane::service
