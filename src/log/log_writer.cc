/*
 * Appends text to one log file, with one mutex held across both the open check and the write or
 * close after it, so neither can slip between the other's two steps.
 */
#include "log/log_writer.h"

#include "log/log_format.h"

namespace veltrane::log::internal {

common::Result<std::unique_ptr<LogWriter>> LogWriter::Open(const std::string& path) {
  auto file = common::File::Open(path, common::File::kWriteOnly | common::File::kAppend | common::File::kCreate, 0644);
  if (!file) return std::unexpected(file.error());
  // Reopening a file that already has text adds no second mark; if Info fails, the mark is skipped
  // and the file still opens.
  if (auto info = file->Info(); info && info->size == 0) (void)file->Write(kByteOrderMark);
  return std::unique_ptr<LogWriter>(new LogWriter(std::move(*file), path));
}

LogWriter::~LogWriter() = default;

void LogWriter::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!file_.is_open()) return;
  (void)file_.Write(text);
}

common::Status LogWriter::Close() {
  std::lock_guard lock(mu_);
  if (!file_.is_open()) return std::unexpected(common::Error("close " + path_ + ": file already closed"));
  return file_.Close();
}

}  // namespace veltrane::log::internal
