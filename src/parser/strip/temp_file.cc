#include "parser/strip/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/filepath.h"

namespace veltrane::parser::strip {

common::Result<TempFile> TempFile::Create(const std::string& dir) {
  std::string pattern = common::filepath::Join({dir, ".strip_XXXXXX.tmp"});
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) return common::FailWrap("创建临时文件失败", common::OsError("open", pattern, errno));
  ::fchmod(fd, 0644);
  return TempFile(std::string(buf.data()), fd);
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

common::Status TempFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::FailWrap("写入临时文件失败", common::OsError("write", path_, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

common::Status TempFile::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return common::FailWrap("关闭临时文件失败", common::OsError("close", path_, err));
  return {};
}

common::Status TempFile::RenameTo(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return common::FailWrap("落盘失败", common::OsError("rename " + path_, target, errno));
  }
  kept_ = true;
  return {};
}

}  // namespace veltrane::parser::strip
