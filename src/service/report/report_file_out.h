// A report file written piece by piece, so that a large report never stands whole in memory:
// the pieces gather in a buffer that goes to the env's file a MB at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/error.h"
#include "common/writable_file.h"

namespace veltrane::service {

class ReportFileOut {
 public:
  // kDirect: the path itself, created or truncated; kAtomic: named by Commit (writable_file.h).
  using Mode = common::WritableFile::Mode;
  static common::Result<ReportFileOut> Open(common::Env& env, const std::string& path, Mode mode);
  ReportFileOut(ReportFileOut&& other) noexcept = default;
  ReportFileOut& operator=(ReportFileOut&&) = delete;
  // An uncommitted atomic file is removed; a direct one keeps what was written.
  ~ReportFileOut();

  common::Status Write(std::string_view data);
  // Flushes, closes and, for an atomic file, renames it into place.
  common::Status Commit();

 private:
  ReportFileOut(std::unique_ptr<common::WritableFile> file, std::string path, Mode mode)
      : file_(std::move(file)), path_(std::move(path)), mode_(mode) {}
  common::Status FlushBuffer();

  std::unique_ptr<common::WritableFile> file_;  // none once committed
  std::string path_;
  Mode mode_;
  std::string buffer_;
};

}  // namespace veltrane::service
