/*
 * Wraps the system's file calls so that a failure comes back as a Status or Result built from the
 * operation, the path and the errno value. The yes-or-no checks turn a failed call into false
 * instead, and SyncDir reports nothing. No state is kept between calls. Both MkdirAll and
 * WriteFileAtomic take the parent folder from filepath::Dir, so a bare name works in the current
 * folder.
 */
#include "common/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/file.h"
#include "common/file_info_internal.h"
#include "common/filepath.h"

namespace veltrane::common {
namespace {

// A single write may take only part of the data: if 4 of 10 bytes are accepted, the view shrinks
// to the last 6 and the loop goes on. Empty data makes no call.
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

namespace internal {

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    // Stat follows links, so of the two path calls only Lstat can report this kind. Devices,
    // sockets and pipes match no branch and stay kOther.
    info.kind = FileKind::kSymlink;
  }
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = Time::FromUnix(st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec));
  return info;
}

}  // namespace internal

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  // A link to a folder counts as a folder here. When stat fails for a reason other than a missing
  // path, the code still goes on, and the mkdir below reports the error.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError("mkdir", path, ENOTDIR));
  }
  const std::string parent = filepath::Dir(path);
  // Ends the recursion at the root or the current folder. For "a/b/c" with only "a" present, the
  // calls go down to "a", which returns at once, and then "a/b" and "a/b/c" are made on the way
  // back. With a trailing slash, "a/b/" has the parent "a/b", so the folder already exists at the
  // last mkdir and the EEXIST check accepts it.
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // The stat below may overwrite errno, so the reason mkdir gave is kept for the error.
    const int err = errno;
    // Another thread may have made it in between.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError("mkdir", path, err));
  }
  return {};
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  // A symbolic link is removed itself and its target left alone. The overload with an error code
  // reports file-system errors through `ec` instead of throwing.
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(OsError("unlinkat", path, ec.value()));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  std::string data;
  char buf[65536];
  // Reads until read returns 0 rather than trusting a size from stat, so files that report size 0
  // but have content, as under /proc, are read whole.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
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
  // `mode` counts only when the file is created; an existing file keeps its permissions.
  // Truncation comes first, so a failed write leaves the file empty or partly written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  Status s = WriteAll(fd, path, data);
  // The descriptor is closed either way, but a close error is reported only if the writing
  // succeeded, so the first cause is kept.
  if (::close(fd) != 0 && s) s = std::unexpected(OsError("close", path, errno));
  return s;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // Unnamed until it is whole, so a crash leaves no half file in the folder.
  auto file = File::CreateUnpublished(filepath::Dir(path), filepath::Base(path));
  if (!file) return std::unexpected(file.error());
  // Each step runs only if the one before succeeded. Publishing comes last, so content and
  // permissions are in place and synced before the file appears as `path`.
  Status s = file->Write(data);
  if (s) s = file->Chmod(mode);
  if (s) s = file->Sync();
  if (s) s = file->PublishAs(path);
  // Runs before Close and only when the file has a name, since an unnamed one has no entry to
  // unlink.
  if (!s && file->has_name()) ::unlink(file->path().c_str());
  if (auto closed = file->Close(); !closed && s) s = closed;
  return s;
}

bool PathExists(const std::string& path) {
  // A lookup that fails for another reason, such as a parent folder that may not be searched, also
  // gives false.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(OsError("stat", path, errno));
  return internal::InfoOf(st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(OsError("lstat", path, errno));
  return internal::InfoOf(st);
}

Status RemoveFile(const std::string& path, IfMissing missing) {
  if (::unlink(path.c_str()) == 0 || (errno == ENOENT && missing == IfMissing::kSucceed)) return {};
  return std::unexpected(OsError("remove", path, errno));
}

Status Rename(const std::string& from, const std::string& to) {
  // An existing file at `to` is replaced in one step. Both paths must be on the same file system,
  // or the call fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(OsError("rename", to, errno));
  return {};
}

Status RenameNamingBoth(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(OsError("rename", from + " " + to, errno));
  return {};
}

Status Link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(OsError("link", to, errno));
  return {};
}

void SyncDir(const std::string& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

Status MakeDir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(OsError("mkdir", path, errno));
  return {};
}

Result<std::vector<std::string>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(OsError("open", dir, errno));
  std::vector<std::string> names;
  // A null from readdir means either the end or an error, and only errno tells them apart, so it
  // must be zero before the loop.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int read_err = errno;
  ::closedir(d);
  // A folder read only in part is not passed off as the whole.
  if (read_err != 0) return std::unexpected(OsError("readdirent", dir, read_err));
  std::sort(names.begin(), names.end());
  return names;
}

bool CanExecute(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool CanRead(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

Result<std::string> RealPath(const std::string& path) {
  // With a caller's buffer, realpath needs room for PATH_MAX bytes.
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::unexpected(OsError("realpath", path, errno));
  return std::string(buf);
}

}  // namespace veltrane::common
