/*
 * Keeps a rewrite away from the output path until it is complete. The calls run in order: Create,
 * then Write or a writer working through path(), then Close to flush, then RenameTo or ClaimAs to
 * publish. Destruction before publishing discards the file.
 */
#include "parser/strip/temp_file.h"

namespace veltrane::parser::strip {

common::Result<TempFile> TempFile::Create(const std::string& dir) {
  auto file = common::File::CreateUnpublished(dir, "strip");
  if (!file) return common::FailWrap("创建临时文件失败", file.error());
  (void)file->Chmod(0644);
  return TempFile(std::move(*file));
}

TempFile::~TempFile() {
  // A named stand-in that never took the output's place is removed; an unnamed file goes with
  // its descriptor.
  if (file_.is_open() && file_.has_name()) (void)common::RemoveFile(file_.path(), common::IfMissing::kSucceed);
}

common::Status TempFile::Write(std::string_view data) {
  if (auto s = file_.Write(data); !s) return common::FailWrap("写入临时文件失败", s.error());
  return {};
}

common::Status TempFile::Close() {
  // Syncs without closing, because publishing still needs the open file.
  if (auto s = file_.Sync(); !s) return common::FailWrap("关闭临时文件失败", s.error());
  return {};
}

// Closing comes after publishing and also tells the destructor, which tests is_open(), to leave
// the published file alone.
common::Status TempFile::RenameTo(const std::string& target) {
  if (auto s = file_.PublishAs(target); !s) return common::FailWrap("落盘失败", s.error());
  if (auto s = file_.Close(); !s) return common::FailWrap("落盘失败", s.error());
  return {};
}

common::Status TempFile::ClaimAs(const std::string& target) {
  // kAlreadyExists is passed on so that a caller can choose another name; other causes become
  // kUnknown.
  if (auto s = file_.PublishAsNew(target); !s) {
    return common::FailWrap("落盘失败", s.error(),
                            s.error().code() == common::ErrorCode::kAlreadyExists ? common::ErrorCode::kAlreadyExists
                                                                                   : common::ErrorCode::kUnknown);
  }
  if (auto s = file_.Close(); !s) return common::FailWrap("落盘失败", s.error());
  return {};
}

}  // namespace veltrane::parser::strip
