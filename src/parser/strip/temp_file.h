// The temporary file a rewrite goes through before it is renamed over the output.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::parser::strip {

class TempFile {
 public:
  // Creates ".strip_<random>.tmp" in `dir` (mode 0644); "创建临时文件失败: <cause>" on failure.
  static common::Result<TempFile> Create(const std::string& dir);
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_), kept_(other.kept_) {
    other.fd_ = -1;
    other.kept_ = true;
  }
  TempFile& operator=(TempFile&&) = delete;
  // Closes the file and removes it unless it was renamed away.
  ~TempFile();

  const std::string& path() const { return path_; }
  // Writes all of `data` through the file's own descriptor; "写入临时文件失败: <cause>" on failure.
  common::Status Write(std::string_view data);
  // Closes the descriptor; "关闭临时文件失败: <cause>" on failure.
  common::Status Close();
  // Renames the file to `target`, replacing it; "落盘失败: <cause>" on failure.
  common::Status RenameTo(const std::string& target);

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace veltrane::parser::strip
