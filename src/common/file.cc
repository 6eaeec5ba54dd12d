/*
 * Wraps one descriptor with move-only ownership and turns failed system calls into errors that
 * carry a path. A file is either opened by name or created unpublished, written and then given its
 * final name by PublishAs or PublishAsNew. Two flags steer that step: named_ says whether the file
 * has a directory entry to rename, and unpublished_ whether publishing is still allowed. Reads,
 * writes and the waiting lock start again when a signal interrupts them.
 */
#include "common/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/file_info_internal.h"
#include "common/filepath.h"
#include "common/id.h"

namespace veltrane::common {

Result<File> File::Open(const std::string& path, unsigned flags, mode_t mode) {
  // kReadWrite wins over kWriteOnly when both are given, and neither means read-only.
  int os = O_CLOEXEC | ((flags & kReadWrite) != 0 ? O_RDWR : (flags & kWriteOnly) != 0 ? O_WRONLY : O_RDONLY);
  if ((flags & kAppend) != 0) os |= O_APPEND;
  if ((flags & kCreate) != 0) os |= O_CREAT;
  if ((flags & kExclusive) != 0) os |= O_EXCL;
  if ((flags & kTruncate) != 0) os |= O_TRUNC;
  if ((flags & kDirectory) != 0) os |= O_DIRECTORY;
  if ((flags & kNoFollow) != 0) os |= O_NOFOLLOW;
  if ((flags & kNonBlock) != 0) os |= O_NONBLOCK;
  const int fd = ::open(path.c_str(), os, mode);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, path);
}

Result<File> File::CreateUnique(const std::string& pattern) {
  std::string path = pattern;
  // mkostemp writes the chosen name into the buffer, so path then holds the real file name.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, std::move(path));
}

Result<File> File::CreateUnpublished(const std::string& dir, std::string_view name) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // The path stored here does not exist on disk; it serves to name the file in error messages.
  if (fd >= 0) return File(fd, filepath::Join({dir, "." + std::string(name) + ".tmp"}), false, true);
  // Only a file system without unnamed files takes the named way; other failures are the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return std::unexpected(OsError("open", dir, errno));
  }
  auto file = CreateUnique(filepath::Join({dir, "." + std::string(name) + ".tmp-XXXXXX"}));
  if (file) file->unpublished_ = true;
  return file;
}

File::File(File&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), named_(other.named_), unpublished_(other.unpublished_) {
  // Without this both objects would close the same descriptor, perhaps after its number had been
  // reused for another file.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak; the self-assignment check
    // keeps this from closing the one being moved.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    named_ = other.named_;
    unpublished_ = other.unpublished_;
    other.fd_ = -1;
  }
  return *this;
}

std::string File::open_path() const {
  if (named_) return path_;
  // The entry in /proc leads to the open file itself, so it works without a name and stays valid
  // while fd_ is open.
  return "/proc/self/fd/" + std::to_string(fd_);
}

Status File::PublishAs(const std::string& path) {
  // A second publish is refused here too, since the first one clears the flag.
  if (!unpublished_) return std::unexpected(OsError("link", path, EINVAL));
  if (named_) {
    if (::rename(path_.c_str(), path.c_str()) != 0) return std::unexpected(OsError("rename", path, errno));
  } else {
    // A name cannot be given over an existing file, so the file gets a hidden one of its own
    // first and is renamed over the target from there.
    const std::string proc = open_path();
    std::string staged;
    // Starting from EEXIST lets the loop run the first time. A taken name brings another try with
    // a new number, up to 100 in all; success or a different error ends it.
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      staged = filepath::Join({filepath::Dir(path), "." + filepath::Base(path) + ".tmp-" + std::to_string(UniqueUnixNano())});
      // AT_SYMLINK_FOLLOW is needed because the /proc path is a symbolic link: the new name must
      // go to the file behind it, not to the link.
      err = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (err != 0) return std::unexpected(OsError("link", staged, err));
    if (::rename(staged.c_str(), path.c_str()) != 0) {
      // Saved before the clean-up, because unlink may overwrite errno.
      const int rename_err = errno;
      ::unlink(staged.c_str());
      return std::unexpected(OsError("rename", path, rename_err));
    }
  }
  // From here on errors name the published path.
  path_ = path;
  named_ = true;
  unpublished_ = false;
  return {};
}

Status File::PublishAsNew(const std::string& path) {
  if (!unpublished_) return std::unexpected(OsError("link", path, EINVAL));
  if (named_) {
    // RENAME_NOREPLACE makes the check for an existing target and the rename one atomic step. An
    // occupied name gives EEXIST, which is returned; EINVAL and ENOSYS lead to the link below.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return std::unexpected(OsError("rename", path, errno));
      // A file system without the exclusive rename still refuses a link over an existing name.
      if (::link(path_.c_str(), path.c_str()) != 0) return std::unexpected(OsError("link", path, errno));
      ::unlink(path_.c_str());
    }
  } else if (::linkat(AT_FDCWD, open_path().c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    // No staging name is needed here, since linkat itself fails when the target exists.
    return std::unexpected(OsError("link", path, errno));
  }
  path_ = path;
  named_ = true;
  unpublished_ = false;
  return {};
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Status File::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", path_, errno));
    }
    // A short write leaves the rest for the next round: after 4096 of 10000 bytes, 5904 remain.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> File::Read(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, size);
    // Zero is a result, not a failure, and fewer bytes than asked for are returned without another
    // read.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(OsError("read", path_, errno));
  }
}

Result<std::size_t> File::ReadAt(char* buf, std::size_t size, std::int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(OsError("read", path_, errno));
  }
}

Result<FileInfo> File::Info() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return std::unexpected(OsError("stat", path_, errno));
  return internal::InfoOf(st);
}

Status File::Chmod(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return std::unexpected(OsError("chmod", path_, errno));
  return {};
}

Status File::Sync() {
  if (::fsync(fd_) != 0) return std::unexpected(OsError("sync", path_, errno));
  return {};
}

Status File::Close() {
  const int fd = fd_;
  // Cleared before the result is known, so the destructor does not close the number again after a
  // failure.
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(OsError("close", path_, errno));
  return {};
}

Status File::Lock() {
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(OsError("flock", path_, errno));
  }
  return {};
}

Result<bool> File::TryLock() {
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  // A lock held elsewhere is an ordinary answer, kept apart from real failures.
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(OsError("flock", path_, errno));
}

}  // namespace veltrane::common
