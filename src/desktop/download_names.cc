/*
 * Reduces a suggested name to a plain base name, then probes for a free path under a folder. Both
 * steps split the name the same way, so shortening and numbering change the stem and leave the
 * extension whole.
 */
#include "desktop/download_names.h"

#include <fmt/core.h>

#include "common/utf8.h"

namespace veltrane::desktop {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 16;

// The byte length of the longest prefix of `s` within `limit` that ends on a code point.
std::size_t Utf8Prefix(std::string_view s, std::size_t limit) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t next = pos + common::DecodeRune(s, pos).size;
    if (next > limit) break;
    pos = next;
  }
  return pos;
}

std::pair<std::string, std::string> SplitExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension, and a tail over 16 bytes, dot included, stays in the stem.
  // This bound also keeps the subtraction from kMaxNameBytes above zero.
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string SafeDownloadName(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char32_t r : common::DecodeUtf8(suggested)) {
    // Dropped before the trimming below, so a dot hidden behind a control character is still
    // trimmed.
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) continue;
    common::AppendUtf8(name, r);
  }
  const std::size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() > kMaxNameBytes) {
    auto [stem, ext] = SplitExtension(name);
    // With ".xlsx" the stem may keep 195 bytes: 65 characters of three bytes each, never a part of
    // one.
    stem.resize(Utf8Prefix(stem, kMaxNameBytes - ext.size()));
    name = stem + ext;
  }
  return name.empty() ? "download" : name;
}

std::string UniqueDownloadPath(const std::string& folder, const std::string& name,
                               const std::function<bool(const std::string&)>& exists) {
  std::string path = folder + "/" + name;
  if (!exists(path)) return path;
  const auto [stem, ext] = SplitExtension(name);
  // Ends only when `exists` gives false.
  for (int n = 1;; ++n) {
    path = fmt::format("{}/{} ({}){}", folder, stem, n, ext);
    if (!exists(path)) return path;
  }
}

}  // namespace veltrane::desktop
