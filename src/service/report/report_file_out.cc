#include "service/report/report_file_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/filepath.h"

namespace veltrane::service {
namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

}  // namespace

common::Result<ReportFileOut> ReportFileOut::Open(const std::string& path, Mode mode) {
  if (mode == Mode::kDirect) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(common::OsError("open", path, errno));
    return ReportFileOut(fd, path, path, mode);
  }
  // Hidden, so a listing of the folder never shows the half file a crash leaves.
  std::string tmp = common::filepath::Join({common::filepath::Dir(path), "." + common::filepath::Base(path) + ".tmp-XXXXXX"});
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(common::OsError("open", tmp, errno));
  return ReportFileOut(fd, path, tmp, mode);
}

ReportFileOut::ReportFileOut(ReportFileOut&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      written_(std::move(other.written_)),
      mode_(other.mode_),
      buffer_(std::move(other.buffer_)),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

ReportFileOut::~ReportFileOut() {
  if (fd_ >= 0) {
    if (mode_ == Mode::kDirect) (void)FlushBuffer();
    ::close(fd_);
  }
  if (!committed_ && mode_ == Mode::kAtomic && !written_.empty()) ::unlink(written_.c_str());
}

common::Status ReportFileOut::FlushBuffer() {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      buffer_.clear();
      return std::unexpected(common::OsError("write", written_, err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer_.clear();
  return {};
}

common::Status ReportFileOut::Write(std::string_view data) {
  if (fd_ < 0) return std::unexpected(common::OsError("write", written_, EBADF));
  buffer_.append(data);
  if (buffer_.size() >= kBufferBytes) return FlushBuffer();
  return {};
}

common::Status ReportFileOut::Commit() {
  if (fd_ < 0) return std::unexpected(common::OsError("close", written_, EBADF));
  common::Status s = FlushBuffer();
  if (mode_ == Mode::kAtomic) {
    if (s && ::fchmod(fd_, 0644) != 0) s = std::unexpected(common::OsError("chmod", written_, errno));
    if (s && ::fsync(fd_) != 0) s = std::unexpected(common::OsError("sync", written_, errno));
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && s) s = std::unexpected(common::OsError("close", written_, errno));
  if (s && mode_ == Mode::kAtomic && ::rename(written_.c_str(), path_.c_str()) != 0) {
    s = std::unexpected(common::OsError("rename", path_, errno));
  }
  committed_ = s.has_value();
  return s;
}

}  // namespace veltrane::service
