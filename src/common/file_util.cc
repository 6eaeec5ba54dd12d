#include "common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/filepath.h"

namespace veltrane::common {
namespace {

Status WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError("mkdir", path, ENOTDIR));
  }
  const std::string parent = filepath::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Another thread may have made it in between.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError("mkdir", path, err));
  }
  return {};
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(OsError("unlinkat", path, ec.value()));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(OsError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  Status s = WriteAll(fd, path, data);
  if (::close(fd) != 0 && s) s = std::unexpected(OsError("close", path, errno));
  return s;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // Hidden, so a listing of the folder never shows the half file a crash leaves.
  std::string tmp = filepath::Join({filepath::Dir(path), "." + filepath::Base(path) + ".tmp-XXXXXX"});
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(OsError("open", tmp, errno));
  Status s = WriteAll(fd, tmp, data);
  if (s && ::fchmod(fd, mode) != 0) s = std::unexpected(OsError("chmod", tmp, errno));
  if (s && ::fsync(fd) != 0) s = std::unexpected(OsError("sync", tmp, errno));
  if (::close(fd) != 0 && s) s = std::unexpected(OsError("close", tmp, errno));
  if (s && ::rename(tmp.c_str(), path.c_str()) != 0) s = std::unexpected(OsError("rename", path, errno));
  if (!s) ::unlink(tmp.c_str());
  return s;
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace veltrane::common
