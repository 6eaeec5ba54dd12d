// An open file descriptor that closes itself, for writers that sync and for lock files; its
// errors read "<op> <path>: <reason>" with the path it was opened by.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_util.h"

namespace veltrane::common {

class File {
 public:
  enum Flag : unsigned {
    kReadOnly = 0,
    kReadWrite = 1u << 0,
    kCreate = 1u << 1,     // with the mode given to Open (before the umask)
    kTruncate = 1u << 2,
    kDirectory = 1u << 3,  // fails unless the path is a folder
    kNoFollow = 1u << 4,   // fails when the path itself is a symbolic link
    kNonBlock = 1u << 5,   // a named pipe in the file's place cannot hold the open
    kWriteOnly = 1u << 6,  // without kReadWrite: opened for writing only
    kAppend = 1u << 7,     // every write goes to the end of the file
    kExclusive = 1u << 8,  // with kCreate: fails (kAlreadyExists) when anything is at the path
  };
  // Never inherited by child processes.
  static Result<File> Open(const std::string& path, unsigned flags, mode_t mode = 0);
  // Creates a new file (mode 0600) whose name is `pattern` with its trailing "XXXXXX" replaced.
  static Result<File> CreateUnique(const std::string& pattern);
  // A new file (mode 0600) in `dir` that has no name until PublishAs gives it one, for a writer
  // that must leave nothing behind when the process dies first: the system drops an unnamed file
  // with its last descriptor. Where the file system cannot hold one, a hidden file
  // ".<name>.tmp-XXXXXX" stands in, and PublishAs renames it.
  static Result<File> CreateUnpublished(const std::string& dir, std::string_view name);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // False for an unpublished file that has no name yet.
  bool has_name() const { return named_; }
  // A path that opens this very file while it is open, named or not (for code that opens by name).
  std::string open_path() const;
  // Gives an unpublished file the name `path`, replacing a file there in one step; the file stays
  // open. Refused for a file opened by its name.
  Status PublishAs(const std::string& path);
  // Gives an unpublished file the name `path` only while nothing is there (kAlreadyExists
  // otherwise, whatever stands there, a dangling link included), so that two writers choosing
  // the same free name cannot both have it.
  Status PublishAsNew(const std::string& path);

  Status Write(std::string_view data);
  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> Read(char* buf, std::size_t size);
  // Up to `size` bytes from `offset`, leaving the file position alone; 0 at the end of the file.
  Result<std::size_t> ReadAt(char* buf, std::size_t size, std::int64_t offset);
  Result<FileInfo> Info() const;
  Status Chmod(mode_t mode);
  Status Sync();
  // Closes even when it reports a failure.
  Status Close();
  // Waits for this process's exclusive advisory lock; it goes with the last descriptor.
  Status Lock();
  // False when another holder has it.
  Result<bool> TryLock();

 private:
  File(int fd, std::string path, bool named = true, bool unpublished = false)
      : fd_(fd), path_(std::move(path)), named_(named), unpublished_(unpublished) {}

  int fd_ = -1;
  std::string path_;
  bool named_ = true;
  bool unpublished_ = false;
};

}  // namespace veltrane::common
