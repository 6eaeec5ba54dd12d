/*
 * Runs a test's child processes through its handler while counting them under a lock, and puts
 * armed failures in front of the real file system calls. A test arms a fault with FailNext; the
 * file methods then ask Take for an errno before going to LinuxEnv, and a nonzero answer becomes
 * the returned error. Streamed files hold a reference to the env and draw on the same list, so a
 * fault armed after a file was opened still reaches it, and the env must outlive the file.
 */
#include "testing/fake_env.h"

#include <cerrno>

#include "common/filepath.h"

namespace veltrane::testing {

common::process::RunResult FakeRunner::RunCommand(const common::process::Command& command) {
  {
    std::lock_guard lock(mu_);
    runs_.push_back(command.argv);
    peak_ = std::max(peak_, ++running_);
  }
  cv_.notify_all();
  // The lock is released here so that runs can overlap and the handler can call Runs or
  // WaitRunning on this runner; the mutex is not recursive, so holding it would deadlock.
  common::process::RunResult r = handler_(command.argv);
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
  return r;
}

std::vector<std::vector<std::string>> FakeRunner::Runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

int FakeRunner::Peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

// Looks at the runs under way now, not at the peak: one that ended before the waiter wakes no
// longer counts. False when the time runs out.
bool FakeRunner::WaitRunning(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return running_ >= n; });
}

// The list of runs only grows, so once this holds for some n it stays true.
bool FakeRunner::WaitStarted(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return runs_.size() >= n; });
}

void FakeEnv::FailNext(Fault what, std::string under, int err, int times) {
  std::lock_guard lock(mu_);
  faults_.push_back({what, common::filepath::Clean(under), err, times});
}

void FakeEnv::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// The first armed match wins, so faults on the same path fire in the order they were armed. The
// added slash keeps "/data" from matching "/database", and "/" needs its own test because "//"
// would match no cleaned path.
int FakeEnv::Take(Fault what, const std::string& path) {
  const std::string clean = common::filepath::Clean(path);
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->what != what) continue;
    const bool under = clean == it->under || clean.starts_with(it->under + "/") || it->under == "/";
    if (!under) continue;
    const int err = it->err;
    // With times 2, the first call leaves 1 and the second reaches 0 and erases the entry, which
    // is why err is copied beforehand.
    if (it->times != kUntilCleared && --it->times == 0) faults_.erase(it);
    return err;
  }
  return 0;
}

common::Status FakeEnv::WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  if (const int err = Take(Fault::kWrite, path)) {
    (void)LinuxEnv::WriteFile(path, data.substr(0, data.size() / 2), mode);
    return std::unexpected(common::OsError("write", path, err));
  }
  return LinuxEnv::WriteFile(path, data, mode);
}

common::Status FakeEnv::WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // A write fault returns before the sync fault is asked for, so with both armed once, the first
  // call fails as a write and the second as a sync.
  if (const int err = Take(Fault::kWrite, path)) return std::unexpected(common::OsError("write", path, err));
  if (const int err = Take(Fault::kSync, path)) return std::unexpected(common::OsError("fsync", path, err));
  return LinuxEnv::WriteFileAtomic(path, data, mode);
}

// The machine's streamed file, whose pieces and atomic commit the faults armed in its env fail.
class FakeEnv::FaultyWritableFile : public common::WritableFile {
 public:
  FaultyWritableFile(FakeEnv& env, std::string path, Mode mode, std::unique_ptr<common::WritableFile> file)
      : env_(env), path_(std::move(path)), mode_(mode), file_(std::move(file)) {}

  common::Status Append(std::string_view data) override {
    // A failed atomic commit has dropped the file, so later calls get EBADF and use up no fault.
    if (!file_) return std::unexpected(common::OsError("write", path_, EBADF));
    if (const int err = env_.Take(Fault::kWrite, path_)) {
      (void)file_->Append(data.substr(0, data.size() / 2));
      return std::unexpected(common::OsError("write", path_, err));
    }
    return file_->Append(data);
  }
  common::Status Commit() override {
    if (!file_) return std::unexpected(common::OsError("close", path_, EBADF));
    // Other modes skip the sync fault and leave its turns for a later atomic write.
    if (mode_ == Mode::kAtomic) {
      if (const int err = env_.Take(Fault::kSync, path_)) {
        file_.reset();  // closed and dropped unnamed, as a failed commit leaves it
        return std::unexpected(common::OsError("fsync", path_, err));
      }
    }
    return file_->Commit();
  }

 private:
  FakeEnv& env_;
  std::string path_;
  Mode mode_;
  std::unique_ptr<common::WritableFile> file_;
};

common::Result<std::unique_ptr<common::WritableFile>> FakeEnv::NewWritableFile(const std::string& path,
                                                                               common::WritableFile::Mode mode) {
  // Opening consumes no fault; a real failure to open is passed on unchanged.
  auto file = LinuxEnv::NewWritableFile(path, mode);
  if (!file) return std::unexpected(file.error());
  return std::make_unique<FaultyWritableFile>(*this, path, mode, std::move(*file));
}

common::Status FakeEnv::MkdirAll(const std::string& path, mode_t mode) {
  // A folder that is there already needs no space.
  if (!common::IsDirectory(path)) {
    if (const int err = Take(Fault::kMakeDir, path)) return std::unexpected(common::OsError("mkdir", path, err));
  }
  return LinuxEnv::MkdirAll(path, mode);
}

common::Status FakeEnv::MakePrivateDir(const std::string& path) {
  // Unlike MkdirAll, this takes a turn even when the folder exists.
  if (const int err = Take(Fault::kMakeDir, path)) return std::unexpected(common::OsError("mkdir", path, err));
  return LinuxEnv::MakePrivateDir(path);
}

common::Result<std::string> FakeEnv::MakeUniqueDir(const std::string& parent, std::string_view prefix) {
  // The final name is not known yet, so the fault is matched against the parent: arm it there or
  // higher up.
  if (const int err = Take(Fault::kMakeDir, parent)) {
    return std::unexpected(common::OsError("mkdtemp", common::filepath::Join({parent, std::string(prefix) + "XXXXXX"}), err));
  }
  return LinuxEnv::MakeUniqueDir(parent, prefix);
}

}  // namespace veltrane::testing
