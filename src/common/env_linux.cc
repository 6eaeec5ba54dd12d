/*
 * Backs the platform interface with the real machine by forwarding nearly every call to a free
 * function or a system-wide object. The one piece of state is the scratch folder, guarded by a
 * mutex so that threads may read and change it at the same time. MakeUniqueDir does not consult
 * it: the caller passes the parent folder.
 */
#include <unistd.h>

#include <cerrno>

#include "common/env.h"
#include "common/filepath.h"
#include "common/no_destructor.h"
#include "common/temp_dir.h"

namespace veltrane::common {

Clock& LinuxEnv::clock() { return SystemClock(); }
process::ChildProcess& LinuxEnv::processes() { return process::SystemChildProcess(); }

// The common:: qualifier matters here and below: an unqualified name would find the member
// function first and call it again without end.
Result<std::string> LinuxEnv::ReadFile(const std::string& path) { return common::ReadFile(path); }
Status LinuxEnv::WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  return common::WriteFile(path, data, mode);
}
Status LinuxEnv::WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  return common::WriteFileAtomic(path, data, mode);
}
Status LinuxEnv::MkdirAll(const std::string& path, mode_t mode) { return common::MkdirAll(path, mode); }
Status LinuxEnv::RemoveAll(const std::string& path) { return common::RemoveAll(path); }
Result<FileInfo> LinuxEnv::Stat(const std::string& path) { return common::Stat(path); }
Result<std::vector<std::string>> LinuxEnv::ListDir(const std::string& dir) { return common::ListDir(dir); }
Result<std::unique_ptr<WritableFile>> LinuxEnv::NewWritableFile(const std::string& path, WritableFile::Mode mode) {
  return OpenWritableFile(path, mode);
}

std::string LinuxEnv::ScratchRoot() {
  {
    // The string is copied out under the lock, so a later SetScratchRoot cannot change what the
    // caller holds.
    std::lock_guard lock(scratch_mu_);
    if (!scratch_.empty()) return scratch_;
  }
  return TempRoot();
}

void LinuxEnv::SetScratchRoot(std::string path) {
  std::lock_guard lock(scratch_mu_);
  scratch_ = std::move(path);
}

Status LinuxEnv::MakePrivateDir(const std::string& path) { return common::MakePrivateDir(path); }

Result<std::string> LinuxEnv::MakeUniqueDir(const std::string& parent, std::string_view prefix) {
  // mkdtemp requires the six X at the very end of the name.
  const std::string tmpl = filepath::Join({parent, std::string(prefix) + "XXXXXX"});
  // mkdtemp fills in the name even when it fails; the error names the template.
  std::string path = tmpl;
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(OsError("mkdtemp", tmpl, errno));
  return path;
}

Env& SystemEnv() {
  // Built on the first call; the language runs this initialisation once even when several threads
  // arrive together.
  static NoDestructor<LinuxEnv> env;
  return *env;
}

}  // namespace veltrane::common
