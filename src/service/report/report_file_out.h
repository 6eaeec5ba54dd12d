// A report file written piece by piece, so that a large report never stands whole in memory.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace veltrane::service {

class ReportFileOut {
 public:
  enum class Mode {
    kDirect,  // the path itself, created or truncated (mode 0666 before the umask)
    kAtomic,  // an unnamed file in its folder, given the name by Commit (mode 0644)
  };
  static common::Result<ReportFileOut> Open(const std::string& path, Mode mode);
  ReportFileOut(ReportFileOut&& other) noexcept;
  ReportFileOut& operator=(ReportFileOut&&) = delete;
  // An uncommitted atomic file is removed; a direct one keeps what was written.
  ~ReportFileOut();

  common::Status Write(std::string_view data);
  // Flushes, closes and, for an atomic file, renames it into place.
  common::Status Commit();

 private:
  ReportFileOut(common::File file, std::string path, Mode mode)
      : file_(std::move(file)), path_(std::move(path)), written_(file_.path()), mode_(mode),
        writtenHasName_(file_.has_name()) {}
  common::Status FlushBuffer();

  common::File file_;
  std::string path_;     // the final path
  std::string written_;  // the file being written (when atomic, a hidden one or none)
  Mode mode_;
  bool writtenHasName_;  // an atomic file only where the file system cannot leave it unnamed
  std::string buffer_;
  bool committed_ = false;
};

}  // namespace veltrane::service
