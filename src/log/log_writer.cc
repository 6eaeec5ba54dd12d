#include "log/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/log_format.h"

namespace veltrane::log::internal {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

common::Result<std::unique_ptr<LogWriter>> LogWriter::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(common::OsError("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size == 0) WriteAll(fd, kByteOrderMark);
  return std::unique_ptr<LogWriter>(new LogWriter(fd, path));
}

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void LogWriter::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  WriteAll(fd_, text);
}

common::Status LogWriter::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return std::unexpected(common::Error("close " + path_ + ": file already closed"));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(common::OsError("close", path_, errno));
  return {};
}

}  // namespace veltrane::log::internal
