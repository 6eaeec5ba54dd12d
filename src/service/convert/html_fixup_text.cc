// Text rewrites of the preview fix-up. Every pattern runs in RE2's Latin-1 mode: each byte is
// one character, so a stray invalid UTF-8 byte is matched by [^>], [^"] and "." exactly as the
// page's other text is (RE2's UTF-8 mode would stop at it).
#include <re2/re2.h>

#include <array>
#include <functional>
#include <map>
#include <optional>

#include "common/ascii.h"
#include "common/no_destructor.h"
#include "common/utf8.h"
#include "service/convert/html_fixup.h"
#include "service/convert/html_fixup_internal.h"

namespace veltrane::service {
namespace internal {

// Rewrites the exported page's markup by regular expressions, from a pattern table compiled on
// first use. Find, FindAll and ReplaceAll wrap RE2, and the rewrites build on them, passing the
// page along as a string. sanitizeDeprecatedHtml chains the markup rewrites in a fixed order;
// rewriteImagePaths is separate from that chain. stripHtmlTags, normalizeWhitespace and
// isContentMatch serve the comparison of page text with paragraph text. Match groups are views
// into the searched text, so that text must outlive them and stay unchanged while they are read.
const RE2& Pattern(PatternId id) {
  // Compiled once, read-only afterwards; RE2 matching is thread-safe.
  static const auto* patterns = [] {
    RE2::Options opt;
    opt.set_encoding(RE2::Options::EncodingLatin1);
    opt.set_log_errors(false);
    // The entries must stand in the order of PatternId, which indexes them. The assertion below
    // checks just the count, so two swapped entries would compile and each stand in for the other.
    static const char* const kTexts[] = {
        // (?i) on "img" and "src" spelled out: the case-insensitive form also takes U+017F
        // (long s, bytes C5 BF) for "s", which Latin-1 folding would not.
        R"re(<[iI][mM][gG]\b([^>]*)\s(?:[sS]|\xC5\xBF)[rR][cC]="([^"]+)"([^>]*)>)re",
        R"re(<font(?:\s+([^>]*))?>)re",
        R"re(</font>)re",
        R"re(face="([^"]*)")re",
        R"re(color="([^"]*)")re",
        R"re(size="([^"]*)")re",
        R"re(<body[^>]*>)re",
        R"re(\s+link="([^"]*)")re",
        R"re(\s+vlink="([^"]*)")re",
        R"re(<(p|h[1-6]|div)(\s[^>]*)?\salign="(center|left|right|justify)"([^>]*)>)re",
        R"re(<img\s[^>]*/?>)re",
        R"re( align="([^"]*)")re",
        R"re( border="[^"]*")re",
        R"re( name="[^"]*")re",
        R"re(<a\s+name="([^"]*)"></a>)re",
        R"re( target="https?://[^"]*")re",
        R"re((?s)<span lang="([^"]*)"><span lang="([^"]*)">(.*?)</span></span>)re",
        R"re(<style\s+type="text/css">)re",
        R"re(@page\s*\{([^}]*)\})re",
        R"re(size:\s*([\d.]+(?:cm|mm|in|pt|px))\s+([\d.]+(?:cm|mm|in|pt|px)))re",
        R"re(margin-left:\s*([\d.]+(?:cm|mm|in|pt|px)))re",
        R"re(margin-right:\s*([\d.]+(?:cm|mm|in|pt|px)))re",
        R"re(margin-top:\s*([\d.]+(?:cm|mm|in|pt|px)))re",
        R"re(margin-bottom:\s*([\d.]+(?:cm|mm|in|pt|px)))re",
        R"re(\s*so-language:\s*[^;}"']+;?)re",
        R"re(<body[^>]*>)re",
        R"re(<(p|h[1-6]|li)(\s[^>]*)?>)re",
        R"re(<[^>]*>)re",
        R"re(\s+)re",
    };
    static_assert(std::size(kTexts) == static_cast<std::size_t>(PatternId::kCount));
    // RE2 objects can be neither copied nor moved, so each is built in place inside its optional.
    // The array is never deleted and stays usable until the process ends.
    auto* list = new std::array<std::optional<RE2>, static_cast<std::size_t>(PatternId::kCount)>();
    for (std::size_t i = 0; i < std::size(kTexts); ++i) (*list)[i].emplace(kTexts[i], opt);
    return list;
  }();
  return *(*patterns)[static_cast<std::size_t>(id)];
}

// Leaves m as it was when nothing matches. The array holds the whole match and up to seven groups;
// the largest pattern here, the aligned block, has four.
bool Find(const RE2& re, std::string_view text, std::size_t from, Match& m) {
  const int groups = re.NumberOfCapturingGroups();
  std::array<re2::StringPiece, 8> sub{};
  if (from > text.size() ||
      !re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED,
                sub.data(), groups + 1))
    return false;
  // Taken from the pointers, the offsets count from the start of the text, not from `from`.
  m.begin = static_cast<std::size_t>(sub[0].data() - text.data());
  m.end = m.begin + sub[0].size();
  m.groups.assign(static_cast<std::size_t>(groups) + 1, std::string_view());
  m.set.assign(static_cast<std::size_t>(groups) + 1, false);
  for (int i = 0; i <= groups; ++i) {
    // A null pointer marks a group that took no part, as opposed to one that matched nothing:
    // `<font>` leaves its group unset, while `face=""` sets its group to an empty value.
    if (sub[static_cast<std::size_t>(i)].data() != nullptr) {
      m.groups[static_cast<std::size_t>(i)] = std::string_view(sub[static_cast<std::size_t>(i)].data(), sub[static_cast<std::size_t>(i)].size());
      m.set[static_cast<std::size_t>(i)] = true;
    }
  }
  return true;
}

std::vector<Match> FindAll(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  std::size_t pos = 0;
  Match m;
  while (pos <= text.size() && Find(re, text, pos, m)) {
    // No pattern here matches the empty text; the guard only keeps the loop finite.
    pos = m.end > m.begin ? m.end : m.end + 1;
    out.push_back(m);
  }
  return out;
}

// All matches are found before fn is first called, so its results cannot affect later matches.
// What fn returns replaces the whole match, so it must repeat the parts to be kept.
std::string ReplaceAll(const RE2& re, std::string_view text, const std::function<std::string(const Match&)>& fn) {
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  for (const Match& m : FindAll(re, text)) {
    out.append(text.substr(last, m.begin - last));
    out += fn(m);
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

std::string ReplaceAllLiteral(const RE2& re, std::string_view text, std::string_view with) {
  return ReplaceAll(re, text, [&](const Match&) { return std::string(with); });
}

// One left-to-right pass over non-overlapping occurrences; the replaced text is not searched again.
std::string ReplaceText(std::string_view s, std::string_view from, std::string_view to, bool first_only) {
  // `from` must not be empty: the search would find the same position again and again and the loop
  // would not end. Since replaced text is not searched again, turning two blanks into one makes
  // three blanks two, not one.
  std::string out;
  std::size_t last = 0;
  for (std::size_t p = s.find(from); p != std::string_view::npos; p = s.find(from, last)) {
    out.append(s.substr(last, p - last));
    out.append(to);
    last = p + from.size();
    if (first_only) break;
  }
  out.append(s.substr(last));
  return out;
}

}  // namespace internal

using internal::Find;
using internal::Match;
using internal::Pattern;
using internal::PatternId;
using internal::ReplaceAll;
using internal::ReplaceAllLiteral;
using internal::ReplaceText;

namespace {

std::string_view Group(const Match& m, std::size_t i) { return i < m.groups.size() ? m.groups[i] : std::string_view(); }

// The groups of a pattern matched on one tag that an earlier match cut out.
std::optional<Match> MatchWhole(const RE2& re, std::string_view tag) {
  Match m;
  if (!Find(re, tag, 0, m)) return std::nullopt;
  return m;
}

}  // namespace

std::string sanitizeDuplicateSpanLang(std::string_view html) {
  return ReplaceAll(Pattern(PatternId::kSpanLang), html, [&](const Match& m) {
    // Spans with different languages stay as they are. One call removes one level: three nested
    // spans of the same language become two.
    if (Group(m, 1) != Group(m, 2)) return std::string(Group(m, 0));
    return "<span lang=\"" + std::string(Group(m, 1)) + "\">" + std::string(Group(m, 3)) + "</span>";
  });
}

// Returns an opening span even when no attribute is usable, because the closing font tags are
// turned into closing spans without regard to their opening tags. `<font size="3" face="Arial">`
// becomes `<span style="font-family: Arial; font-size: medium">`: the order is fixed here, not
// taken from the tag.
std::string replaceFontTag(std::string_view tag) {
  const auto m = MatchWhole(Pattern(PatternId::kFontOpen), tag);
  const std::string_view attrs = m ? Group(*m, 1) : std::string_view();
  if (attrs.empty()) return "<span>";
  static const common::NoDestructor<std::map<std::string_view, std::string_view>> kSizes(
      std::initializer_list<std::pair<const std::string_view, std::string_view>>{
          {"1", "xx-small"}, {"2", "small"}, {"3", "medium"}, {"4", "large"},
          {"5", "x-large"}, {"6", "xx-large"}, {"7", "xxx-large"}});
  std::vector<std::string> decls;
  Match a;
  if (Find(Pattern(PatternId::kFace), attrs, 0, a)) decls.push_back("font-family: " + std::string(Group(a, 1)));
  if (Find(Pattern(PatternId::kColor), attrs, 0, a)) decls.push_back("color: " + std::string(Group(a, 1)));
  if (Find(Pattern(PatternId::kSize), attrs, 0, a)) {
    const auto it = kSizes->find(Group(a, 1));
    // A value outside the table is passed on as written, so size="12pt" gives font-size: 12pt.
    decls.push_back("font-size: " + std::string(it != kSizes->end() ? it->second : Group(a, 1)));
  }
  if (decls.empty()) return "<span>";
  std::string style;
  for (const auto& d : decls) style += (style.empty() ? "" : "; ") + d;
  return "<span style=\"" + style + "\">";
}

std::string sanitizeBodyLinkVlink(std::string_view html) {
  std::string vlink;
  std::string out = ReplaceAll(Pattern(PatternId::kBodyLink), html, [&](const Match& m) {
    std::string tag(Group(m, 0));
    Match v;
    // The colour must be read before the attribute is removed below, and copied, since v points
    // into the tag that is about to be overwritten. With several body tags, the last one that has
    // a vlink decides.
    if (Find(Pattern(PatternId::kVlinkAttr), tag, 0, v)) vlink = std::string(Group(v, 1));
    tag = ReplaceAllLiteral(Pattern(PatternId::kLinkAttr), tag, "");
    return ReplaceAllLiteral(Pattern(PatternId::kVlinkAttr), tag, "");
  });
  // A page that already mentions a:visited keeps its own rule. Otherwise the new rule goes before
  // the first "a:link {"; without that text the page gets none.
  if (!vlink.empty() && out.find("a:visited") == std::string::npos) {
    out = ReplaceText(out, "a:link {",
                      "a:visited { color: " + vlink + "; text-decoration: underline }\na:link {", true);
  }
  return out;
}

// For `<p class="a" align="center" style="color: red">` the kept text is ` class="a" style="color:
// red"`, and the result is `<p class="a" style="text-align: center; color: red">`. The tag name
// does not change, so closing tags need no rewrite.
std::string sanitizeBlockAlign(std::string_view tag) {
  const auto m = MatchWhole(Pattern(PatternId::kBlockAlign), tag);
  if (!m) return std::string(tag);
  const std::string_view align = Group(*m, 3);
  std::string kept = std::string(Group(*m, 2)) + std::string(Group(*m, 4));
  if (const std::size_t p = kept.find("style=\""); p != std::string::npos) {
    // 7 is the length of `style="`. Placed first, the alignment yields to a text-align already in
    // the style, as the later of two CSS declarations wins.
    kept.insert(p + 7, "text-align: " + std::string(align) + "; ");
  } else {
    kept += " style=\"text-align: " + std::string(align) + "\"";
  }
  kept = ReplaceText(kept, "  ", " ", false);
  return "<" + std::string(Group(*m, 1)) + kept + ">";
}

// `<img src="a.png" align="left" border="0"/>` first loses both attributes, then gets their CSS:
// `<img src="a.png" style="float: left; border: 0"/>`. An align value outside the five handled
// here is removed without a replacement.
std::string sanitizeImgAttributes(std::string_view tag_in) {
  std::string tag(tag_in);
  std::vector<std::string> decls;
  Match a;
  if (Find(Pattern(PatternId::kImgAlign), tag, 0, a)) {
    const std::string_view v = Group(a, 1);
    if (v == "top" || v == "bottom" || v == "middle") decls.push_back("vertical-align: " + std::string(v));
    else if (v == "left" || v == "right") decls.push_back("float: " + std::string(v));
    // v points into the old tag text, so the declaration has to be built before this assignment.
    tag = ReplaceAllLiteral(Pattern(PatternId::kImgAlign), tag, "");
  }
  if (Find(Pattern(PatternId::kImgBorder), tag, 0, a)) {
    decls.push_back("border: 0");
    tag = ReplaceAllLiteral(Pattern(PatternId::kImgBorder), tag, "");
  }
  tag = ReplaceAllLiteral(Pattern(PatternId::kImgName), tag, "");
  if (!decls.empty()) {
    std::string d;
    for (const auto& x : decls) d += (d.empty() ? "" : "; ") + x;
    // Three shapes: an existing style gets the declarations in front, so its own still win; a
    // self-closing tag gets a style before its "/>"; any other has its ">" taken off and put back
    // after the style.
    if (tag.find("style=\"") != std::string::npos) {
      tag = ReplaceText(tag, "style=\"", "style=\"" + d + "; ", true);
    } else if (tag.find("/>") != std::string::npos) {
      tag = ReplaceText(tag, "/>", " style=\"" + d + "\"/>", true);
    } else {
      if (!tag.empty() && tag.back() == '>') tag.pop_back();
      tag += " style=\"" + d + "\">";
    }
  }
  // Removed attributes can leave runs of blanks. One pass makes three blanks two, and the repeat
  // at the end makes those one.
  tag = ReplaceText(tag, "  ", " ", false);
  tag = ReplaceText(tag, " />", "/>", false);
  return ReplaceText(tag, "  ", " ", false);
}

// The match stops at a semicolon, a closing brace or a quote, so it works in style sheets and in
// style attributes. It takes the blanks before it along: `{ color: red; so-language: zh-CN }`
// becomes `{ color: red;}`.
std::string sanitizeSoLanguage(std::string_view html) {
  return ReplaceAllLiteral(Pattern(PatternId::kSoLanguage), html, "");
}

// Reads the first unnamed @page rule and copies its lengths with their units: `size: 21cm 29.7cm;
// margin-left: 2cm` adds data-page-width="21cm", data-page-height="29.7cm" and
// data-margin-left="2cm" to the body tag. Values that are absent are left out, and with none the
// page is returned unchanged.
std::string injectPageLayoutData(std::string_view html) {
  Match page;
  if (!Find(Pattern(PatternId::kPageRule), html, 0, page)) return std::string(html);
  const std::string_view rule = Group(page, 1);
  std::vector<std::string> attrs;
  Match v;
  if (Find(Pattern(PatternId::kPageSize), rule, 0, v)) {
    attrs.push_back("data-page-width=\"" + std::string(Group(v, 1)) + "\"");
    attrs.push_back("data-page-height=\"" + std::string(Group(v, 2)) + "\"");
  }
  const std::pair<PatternId, const char*> margins[] = {
      {PatternId::kMarginLeft, "data-margin-left"},
      {PatternId::kMarginRight, "data-margin-right"},
      {PatternId::kMarginTop, "data-margin-top"},
      {PatternId::kMarginBottom, "data-margin-bottom"},
  };
  for (const auto& [id, name] : margins)
    if (Find(Pattern(id), rule, 0, v)) attrs.push_back(std::string(name) + "=\"" + std::string(Group(v, 1)) + "\"");
  if (attrs.empty()) return std::string(html);
  std::string text;
  for (const auto& a : attrs) text += " " + a;
  return ReplaceAll(Pattern(PatternId::kBodyLayout), html, [&](const Match& m) {
    // The tag is cut before its final ">" so that the attributes can be appended.
    std::string tag(Group(m, 0).substr(0, m.end - m.begin - 1));
    return tag + text + ">";
  });
}

std::string sanitizeDeprecatedHtml(std::string_view html) {
  // Runs before font tags become spans, so the search for the first double closing span meets only
  // those the page itself had.
  std::string s = sanitizeDuplicateSpanLang(html);
  s = ReplaceAll(Pattern(PatternId::kFontOpen), s, [&](const Match& m) {
    return replaceFontTag(Group(m, 0));
  });
  // Goes together with the step before it: changing just the opening or just the closing tags
  // would leave unbalanced elements.
  s = ReplaceAllLiteral(Pattern(PatternId::kFontClose), s, "</span>");
  s = sanitizeBodyLinkVlink(s);
  s = ReplaceAll(Pattern(PatternId::kBlockAlign), s, [&](const Match& m) {
    return sanitizeBlockAlign(Group(m, 0));
  });
  s = ReplaceAll(Pattern(PatternId::kImgTag), s, [&](const Match& m) {
    return sanitizeImgAttributes(Group(m, 0));
  });
  // A link to "#x" finds an element by its id as well, so jumps within the page still work.
  s = ReplaceAll(Pattern(PatternId::kEmptyAnchor), s,
                 [](const Match& m) { return "<span id=\"" + std::string(Group(m, 1)) + "\"></span>"; });
  s = ReplaceAllLiteral(Pattern(PatternId::kLinkTarget), s, " target=\"_blank\"");
  s = ReplaceAllLiteral(Pattern(PatternId::kTypedStyle), s, "<style>");
  s = sanitizeSoLanguage(s);
  return injectPageLayoutData(s);
}

// With the document "d1", "images/a.png" becomes "d1_assets/a.png". A second run gives the same
// path, since again only the part after the last slash is kept. Web addresses and data URLs stay
// as written.
std::string rewriteImagePaths(std::string_view html, const std::string& doc_id) {
  return ReplaceAll(Pattern(PatternId::kImgSrc), html, [&](const Match& m) {
    const std::string_view src = Group(m, 2);
    const std::string lower = common::LowerAscii(src.substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("data:"))
      return std::string(Group(m, 0));
    const std::size_t slash = src.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? src : src.substr(slash + 1);
    return "<img" + std::string(Group(m, 1)) + " src=\"" + doc_id + "_assets/" + std::string(name) + "\"" +
           std::string(Group(m, 3)) + ">";
  });
}

// Nothing is put in a tag's place, so "a<br>b" becomes "ab". Character references must be decoded
// after this step, or a written "&lt;b&gt;" would be removed as a tag.
std::string stripHtmlTags(std::string_view html) {
  return ReplaceAllLiteral(Pattern(PatternId::kAnyTag), html, "");
}

// RE2's \s covers ASCII blanks only, so bytes of multi-byte characters are not touched and a
// non-breaking space between words stays.
std::string normalizeWhitespace(std::string_view text) {
  const std::string collapsed = ReplaceAllLiteral(Pattern(PatternId::kWhitespace), text, " ");
  return std::string(common::TrimSpace(collapsed));
}

// Containment in either direction counts, so a short line matches any text that includes it. An
// empty side never matches, though every string contains the empty one.
bool isContentMatch(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b || a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos) return true;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  // Lengths are in bytes. Texts of 50 and 60 bytes match when their first 30 agree, which is ten
  // Chinese characters in UTF-8; with a shorter side of 10 bytes, the first 8 must agree. Below 6
  // bytes only equality or containment counts.
  if (n >= 20) k = std::min<std::size_t>(n, 30);
  else if (n >= 6) k = n * 4 / 5;
  else return false;
  return a.substr(0, k) == b.substr(0, k);
}

}  // namespace veltrane::service
