/*
 * Works on addresses as plain text: it finds the embedded file for a path, picks a MIME type from
 * the extension, and decides what may be loaded. Both navigation checks rest on IsOnOrigin, but
 * the one for the top document also looks the path up with FindEmbeddedFile, so its answer depends
 * on the table passed in. Nothing is decoded or case-folded on the way.
 */
#include "desktop/scheme_routing.h"

#include <array>
#include <utility>

namespace veltrane::desktop {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// `uri` is the origin itself or a path, query or fragment below it, never "veltrane://app.evil".
bool IsOnOrigin(std::string_view uri) {
  if (!StartsWith(uri, kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace

// The result points into the caller's table, so it is valid only as long as that table is.
const EmbeddedFile* FindEmbeddedFile(std::span<const EmbeddedFile> files, std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const EmbeddedFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::string_view MimeTypeForPath(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t dot = path.rfind('.');
  // A dot in a directory name is no extension: "/v1.2/readme" has a slash after its last dot and
  // gets the default type.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [suffix, mime] : kTypes) {
      if (ext == suffix) return mime;
    }
  }
  return "application/octet-stream";
}

bool IsAllowedTopDocument(std::string_view uri, std::span<const EmbeddedFile> files) {
  if (uri == "about:blank") return true;
  if (!IsOnOrigin(uri)) return false;
  std::string_view path = uri.substr(kOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  return FindEmbeddedFile(files, path) != nullptr;
}

bool IsAllowedNavigation(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (StartsWith(uri, "blob:")) return IsOnOrigin(uri.substr(5));
  return IsOnOrigin(uri);
}

}  // namespace veltrane::desktop
