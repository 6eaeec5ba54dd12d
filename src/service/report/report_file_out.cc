/*
 * Collects written pieces in a buffer and appends them to the file in large steps, with Commit as
 * the last call.
 */
#include "service/report/report_file_out.h"

#include <cerrno>

namespace veltrane::service {
namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

}  // namespace

common::Result<ReportFileOut> ReportFileOut::Open(common::Env& env, const std::string& path, Mode mode) {
  auto file = env.NewWritableFile(path, mode);
  if (!file) return std::unexpected(file.error());
  return ReportFileOut(std::move(*file), path, mode);
}

ReportFileOut::~ReportFileOut() {
  // A direct file still gets its buffered rest, with errors dropped. After a move or a Commit
  // file_ is null and nothing is done.
  if (file_ && mode_ == Mode::kDirect) (void)FlushBuffer();
}

common::Status ReportFileOut::FlushBuffer() {
  common::Status s = file_->Append(buffer_);
  // Cleared even when the append failed, so a caller must stop at the first error.
  buffer_.clear();
  return s;
}

common::Status ReportFileOut::Write(std::string_view data) {
  // Writing after Commit is reported as a bad descriptor.
  if (!file_) return std::unexpected(common::OsError("write", path_, EBADF));
  buffer_.append(data);
  if (buffer_.size() >= kBufferBytes) return FlushBuffer();
  return {};
}

common::Status ReportFileOut::Commit() {
  if (!file_) return std::unexpected(common::OsError("close", path_, EBADF));
  common::Status s = FlushBuffer();
  if (s) s = file_->Commit();
  // Closed either way; an atomic file not committed goes with it.
  file_.reset();
  return s;
}

}  // namespace veltrane::service
