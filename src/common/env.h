// The one door to the platform: the clock, child processes, files and temporary folders. The
// runtime makes one and hands it down, so that a test can run the program on a fake.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/file_util.h"
#include "common/process/child_process.h"
#include "common/writable_file.h"

namespace veltrane::common {

class Env {
 public:
  virtual ~Env() = default;

  virtual Clock& clock() = 0;
  virtual process::ChildProcess& processes() = 0;

  // Files and folders; the errors read as those of file_util.h.
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  virtual Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644) = 0;
  virtual Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644) = 0;
  virtual Status MkdirAll(const std::string& path, mode_t mode = 0755) = 0;
  virtual Status RemoveAll(const std::string& path) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  virtual Result<std::vector<std::string>> ListDir(const std::string& dir) = 0;
  // A file to write piece by piece (see writable_file.h).
  virtual Result<std::unique_ptr<WritableFile>> NewWritableFile(const std::string& path, WritableFile::Mode mode) = 0;

  // Temporary folders. Where the program's scratch folders go (extractions, LibreOffice
  // profiles, print folders): the process's folder once one is set, else TempRoot().
  virtual std::string ScratchRoot() = 0;
  virtual void SetScratchRoot(std::string path) = 0;  // "" goes back to TempRoot()
  // Makes `path` 0700, or accepts a private folder of ours there (see temp_dir.h).
  virtual Status MakePrivateDir(const std::string& path) = 0;
  // Makes a new folder (0700) "<parent>/<prefix>XXXXXX" under a name nobody else holds; errors
  // read "mkdtemp <template>: <reason>".
  virtual Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix) = 0;
};

// The machine's clocks, child processes and file system.
class LinuxEnv : public Env {
 public:
  Clock& clock() override;
  process::ChildProcess& processes() override;
  Result<std::string> ReadFile(const std::string& path) override;
  Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644) override;
  Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644) override;
  Status MkdirAll(const std::string& path, mode_t mode = 0755) override;
  Status RemoveAll(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Result<std::vector<std::string>> ListDir(const std::string& dir) override;
  Result<std::unique_ptr<WritableFile>> NewWritableFile(const std::string& path, WritableFile::Mode mode) override;
  std::string ScratchRoot() override;
  void SetScratchRoot(std::string path) override;
  Status MakePrivateDir(const std::string& path) override;
  Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix) override;

 private:
  std::mutex scratch_mu_;
  std::string scratch_;  // under scratch_mu_
};

// One LinuxEnv for the code that runs before or outside a runtime.
Env& SystemEnv();

}  // namespace veltrane::common
