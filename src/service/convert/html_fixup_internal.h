// The fix-up's pattern set and a replace-all over RE2 (each match replaced once, left to
// right, the replacement not searched again), shared by its two files.
#pragma once

#include <re2/re2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::service::internal {

enum class PatternId {
  kImgSrc,
  kFontOpen,
  kFontClose,
  kFace,
  kColor,
  kSize,
  kBodyLink,
  kLinkAttr,
  kVlinkAttr,
  kBlockAlign,
  kImgTag,
  kImgAlign,
  kImgBorder,
  kImgName,
  kEmptyAnchor,
  kLinkTarget,
  kSpanLang,
  kTypedStyle,
  kPageRule,
  kPageSize,
  kMarginLeft,
  kMarginRight,
  kMarginTop,
  kMarginBottom,
  kSoLanguage,
  kBodyLayout,
  kParagraphBlock,
  kAnyTag,
  kWhitespace,
  kCount,
};

const RE2& Pattern(PatternId id);

struct Match {
  std::size_t begin = 0, end = 0;      // byte offsets of the whole match
  std::vector<std::string_view> groups;  // [0] is the whole match; unset groups are empty
  std::vector<bool> set;
};

// The leftmost-first match starting at or after `from`.
bool Find(const RE2& re, std::string_view text, std::size_t from, Match& m);
std::vector<Match> FindAll(const RE2& re, std::string_view text);
std::string ReplaceAll(const RE2& re, std::string_view text, const std::function<std::string(const Match&)>& fn);
std::string ReplaceAllLiteral(const RE2& re, std::string_view text, std::string_view with);
// The first occurrence (first_only) or every non-overlapping one, left to right.
std::string ReplaceText(std::string_view s, std::string_view from, std::string_view to, bool first_only);

}  // namespace veltrane::service::internal
