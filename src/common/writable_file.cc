#include "common/writable_file.h"

#include <cerrno>

#include "common/file.h"
#include "common/file_util.h"
#include "common/filepath.h"

namespace veltrane::common {
namespace {

class FdWritableFile : public WritableFile {
 public:
  FdWritableFile(File file, std::string path, Mode mode)
      : file_(std::move(file)), path_(std::move(path)), written_(file_.path()), mode_(mode),
        writtenHasName_(file_.has_name()) {}
  ~FdWritableFile() override {
    if (file_.is_open()) (void)file_.Close();
    if (!committed_ && mode_ == Mode::kAtomic && writtenHasName_ && !written_.empty())
      (void)RemoveFile(written_, IfMissing::kSucceed);
  }

  Status Append(std::string_view data) override {
    if (!file_.is_open()) return std::unexpected(OsError("write", written_, EBADF));
    return file_.Write(data);
  }

  Status Commit() override {
    if (!file_.is_open()) return std::unexpected(OsError("close", written_, EBADF));
    Status s;
    if (mode_ == Mode::kAtomic) {
      s = file_.Chmod(0644);
      if (s) s = file_.Sync();
      // Named while still open: an unnamed file is gone once closed.
      if (s) s = file_.PublishAs(path_);
    }
    if (auto closed = file_.Close(); !closed && s) s = closed;
    committed_ = s.has_value();
    return s;
  }

 private:
  File file_;
  std::string path_;     // the final path
  std::string written_;  // the file being written (when atomic, a hidden one or none)
  Mode mode_;
  bool writtenHasName_;  // an atomic file only where the file system cannot leave it unnamed
  bool committed_ = false;
};

}  // namespace

Result<std::unique_ptr<WritableFile>> OpenWritableFile(const std::string& path, WritableFile::Mode mode) {
  auto file = mode == WritableFile::Mode::kDirect
                  ? File::Open(path, File::kReadWrite | File::kCreate | File::kTruncate, 0666)
                  : File::CreateUnpublished(filepath::Dir(path), filepath::Base(path));
  if (!file) return std::unexpected(file.error());
  return std::make_unique<FdWritableFile>(std::move(*file), path, mode);
}

}  // namespace veltrane::common
