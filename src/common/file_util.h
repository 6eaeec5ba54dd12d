// Small file-system operations whose errors read "<op> <path>: <reason>" ("mkdir x: not a
// directory"), the texts callers and logs rely on.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::common {

// Makes the folder and its missing parents with `mode` (subject to the umask); an existing
// folder succeeds, an existing file fails.
Status MkdirAll(const std::string& path, mode_t mode = 0755);
// Removes the path and everything below it; a missing path succeeds.
Status RemoveAll(const std::string& path);
Result<std::string> ReadFile(const std::string& path);
// Creates or truncates the file with `mode` and writes the data.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);
// Writes a hidden temporary file beside `path`, syncs it and renames it over `path`; on failure
// `path` is untouched and the temporary file removed.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
bool PathExists(const std::string& path);  // also true for a dangling symlink
bool IsDirectory(const std::string& path);

}  // namespace veltrane::common
