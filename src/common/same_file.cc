/*
 * Finds repeats in a list of paths by giving each path an identity once, then comparing every
 * non-empty path with those before it. An identity pairs what the file system reports with a
 * textual form, and the text decides only when either path cannot be examined.
 */
#include "common/same_file.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/filepath.h"

namespace veltrane::common {
namespace {

struct Identity {
  std::optional<std::pair<dev_t, ino_t>> node;  // when the path can be examined
  std::string text;                             // the absolute, cleaned path
};

Identity IdentityOf(const std::string& path) {
  Identity id;
  struct stat st;
  // stat follows links, so a link gets the device and inode of its target; on failure node stays
  // empty.
  if (::stat(path.c_str(), &st) == 0) id.node = std::pair(st.st_dev, st.st_ino);
  auto abs = filepath::Abs(path);
  id.text = abs ? *abs : filepath::Clean(path);
  return id;
}

bool Same(const Identity& a, const Identity& b) {
  if (a.node && b.node) return *a.node == *b.node;
  return a.text == b.text;
}

}  // namespace

std::vector<std::optional<std::size_t>> EarlierMentions(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::size_t>> out(paths.size());
  std::vector<Identity> ids;
  ids.reserve(paths.size());
  // Empty paths get an identity too, so that ids and paths share their indexes.
  for (const std::string& p : paths) ids.push_back(IdentityOf(p));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      // Only a first mention can be matched: "a.docx", "./a.docx", "a.docx" give none, 0, 0.
      if (!paths[j].empty() && !out[j] && Same(ids[j], ids[i])) {
        out[i] = j;
        break;
      }
    }
  }
  return out;
}

std::string RepeatReason(const std::string& first) { return fmt::format("与 {} 是同一个文件，只取一次", first); }

}  // namespace veltrane::common
