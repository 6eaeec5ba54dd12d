#include "service/report/report_file_out.h"

#include <cerrno>

#include "common/file_util.h"
#include "common/filepath.h"

namespace veltrane::service {
namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

}  // namespace

common::Result<ReportFileOut> ReportFileOut::Open(const std::string& path, Mode mode) {
  if (mode == Mode::kDirect) {
    auto file = common::File::Open(path, common::File::kReadWrite | common::File::kCreate | common::File::kTruncate, 0666);
    if (!file) return std::unexpected(file.error());
    return ReportFileOut(std::move(*file), path, mode);
  }
  // Unnamed until Commit, so a crash leaves no half report in the folder.
  auto file = common::File::CreateUnpublished(common::filepath::Dir(path), common::filepath::Base(path));
  if (!file) return std::unexpected(file.error());
  return ReportFileOut(std::move(*file), path, mode);
}

ReportFileOut::ReportFileOut(ReportFileOut&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      written_(std::move(other.written_)),
      mode_(other.mode_),
      writtenHasName_(other.writtenHasName_),
      buffer_(std::move(other.buffer_)),
      committed_(other.committed_) {
  other.committed_ = true;
}

ReportFileOut::~ReportFileOut() {
  if (file_.is_open()) {
    if (mode_ == Mode::kDirect) (void)FlushBuffer();
    (void)file_.Close();
  }
  if (!committed_ && mode_ == Mode::kAtomic && writtenHasName_ && !written_.empty())
    (void)common::RemoveFile(written_, common::IfMissing::kSucceed);
}

common::Status ReportFileOut::FlushBuffer() {
  common::Status s = file_.Write(buffer_);
  buffer_.clear();
  return s;
}

common::Status ReportFileOut::Write(std::string_view data) {
  if (!file_.is_open()) return std::unexpected(common::OsError("write", written_, EBADF));
  buffer_.append(data);
  if (buffer_.size() >= kBufferBytes) return FlushBuffer();
  return {};
}

common::Status ReportFileOut::Commit() {
  if (!file_.is_open()) return std::unexpected(common::OsError("close", written_, EBADF));
  common::Status s = FlushBuffer();
  if (mode_ == Mode::kAtomic) {
    if (s) s = file_.Chmod(0644);
    if (s) s = file_.Sync();
    // Named while still open: an unnamed file is gone once closed.
    if (s) s = file_.PublishAs(path_);
  }
  if (auto closed = file_.Close(); !closed && s) s = closed;
  committed_ = s.has_value();
  return s;
}

}  // namespace veltrane::service
