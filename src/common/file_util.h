// Small file-system operations whose errors read "<op> <path>: <reason>" ("mkdir x: not a
// directory"), the texts callers and logs rely on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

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

enum class FileKind { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::int64_t size = 0;
  Time modified;  // in UTC
};

// What the path names, following links; errors read "stat <path>: <reason>".
Result<FileInfo> Stat(const std::string& path);
// The path itself, a link not followed; errors read "lstat <path>: <reason>".
Result<FileInfo> Lstat(const std::string& path);

enum class IfMissing { kFail, kSucceed };
// Removes one file (or link); errors read "remove <path>: <reason>".
Status RemoveFile(const std::string& path, IfMissing missing);
// Errors name the target: "rename <to>: <reason>".
Status Rename(const std::string& from, const std::string& to);
// As Rename, but the errors name both paths: "rename <from> <to>: <reason>".
Status RenameNamingBoth(const std::string& from, const std::string& to);
// A second name `to` for the file `from`; an existing `to` fails with kAlreadyExists. Errors
// name the target: "link <to>: <reason>".
Status Link(const std::string& from, const std::string& to);
// Flushes the folder's entries to disk, so that a rename or link in it survives a crash; best
// effort.
void SyncDir(const std::string& dir);
// Makes one folder; an existing path fails with kAlreadyExists, a missing parent with kNotFound.
Status MakeDir(const std::string& path, mode_t mode = 0755);
// The entry names of a folder without "." and "..", in byte order; errors read "open <dir>: <reason>"
// (or "readdirent <dir>: <reason>" when the listing breaks off).
Result<std::vector<std::string>> ListDir(const std::string& dir);
// Whether this process may run or read the path, as the kernel decides for its real user.
bool CanExecute(const std::string& path);
bool CanRead(const std::string& path);
// The absolute path with every link and "." or ".." resolved; the path must exist.
Result<std::string> RealPath(const std::string& path);

}  // namespace veltrane::common
