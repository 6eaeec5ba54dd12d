/*
 * Computes paths purely as text; only Abs asks the system, for the working folder. Clean is the
 * common last step of Join, Dir and Abs, while Base and Ext just cut the text. Links are not
 * looked at, so "a/../b" becomes "b" even where "a" is a link to elsewhere.
 */
#include "common/filepath.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace veltrane::common::filepath {

// Keeps the names seen so far as a stack: "/a/./b//../c" pushes "a" and "b", drops "b" at "..",
// pushes "c" and gives "/a/c".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels a real name, not another kept "..": "../../x" stays as it is, while "/../x"
      // becomes "/x" because nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  // A later element starting with "/" does not replace the earlier ones: "data" and "/x" give
  // "data/x".
  return any ? Clean(joined) : "";
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path.empty() ? "/" : path);
}

std::string Dir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // The slash is kept in the cut so that "/x" gives "/" and not ".". For "a/b/" the result is
  // "a/b".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  std::vector<char> buf(4096);
  // ERANGE means the buffer is too small, so it doubles until the folder's name fits.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(OsError("getwd", "", errno));
    buf.resize(buf.size() * 2);
  }
  return Join({buf.data(), path});
}

}  // namespace veltrane::common::filepath
