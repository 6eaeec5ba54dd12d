// The file a rewrite goes through before it takes the output's place.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace veltrane::parser::strip {

class TempFile {
 public:
  // Creates an unnamed file in `dir` (mode 0644), so that a rewrite cut short leaves nothing
  // beside the output; where the file system cannot, a hidden ".strip_<random>.tmp".
  // "创建临时文件失败: <cause>" on failure.
  static common::Result<TempFile> Create(const std::string& dir);
  TempFile(TempFile&& other) noexcept = default;
  TempFile& operator=(TempFile&&) = delete;
  // Closes the file and removes it unless it took the output's place.
  ~TempFile();

  // A path that opens the file, for writers that open by name.
  std::string path() const { return file_.open_path(); }
  // Writes all of `data`; "写入临时文件失败: <cause>" on failure.
  common::Status Write(std::string_view data);
  // Flushes what was written, also through other descriptors, to the disk; the file stays open
  // for RenameTo. "关闭临时文件失败: <cause>" on failure.
  common::Status Close();
  // Puts the file in `target`'s place, replacing it, and closes it; "落盘失败: <cause>" on failure.
  common::Status RenameTo(const std::string& target);
  // Puts the file at `target` only while nothing is there, and closes it; "落盘失败: <cause>"
  // on failure, with kAlreadyExists when something was there.
  common::Status ClaimAs(const std::string& target);

 private:
  explicit TempFile(common::File file) : file_(std::move(file)) {}
  common::File file_;
};

}  // namespace veltrane::parser::strip
