#include "common/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/file_info_internal.h"

namespace veltrane::common {

Result<File> File::Open(const std::string& path, unsigned flags, mode_t mode) {
  int os = O_CLOEXEC | ((flags & kReadWrite) != 0 ? O_RDWR : O_RDONLY);
  if ((flags & kCreate) != 0) os |= O_CREAT;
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
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, std::move(path));
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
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
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> File::Read(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, size);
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
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(OsError("flock", path_, errno));
}

}  // namespace veltrane::common
