/*
 * Chooses the folder for the program's data from environment variables, the executable's place and
 * whether its folder can be written. The inputs come in through DataDirEnvironment, so the choice
 * itself can run on substituted values. DataDirFor returns a path without creating it.
 */
#include "service/data_dir.h"

#include <cstdlib>
#include <string>

#include "common/file.h"
#include "common/filepath.h"
#include "common/process/child_process.h"

namespace veltrane::service {
namespace {

// An unset variable and an empty one both give "", so the fallbacks treat them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::optional<std::string> ExecutablePath() {
  std::string path = common::process::ExecutablePath();
  if (path.empty()) return std::nullopt;
  return path;
}

// $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share, with Tovren/Veltrane/data
// below it; "" when none of them is set.
std::string localAppDataDir(const DataDirEnvironment& env) {
  std::string base = env.getenv("LOCALAPPDATA");
  if (base.empty()) base = env.getenv("XDG_DATA_HOME");
  // With only HOME=/home/u set, the result is /home/u/.local/share/Tovren/Veltrane/data.
  if (base.empty()) {
    const std::string home = env.getenv("HOME");
    if (!home.empty()) base = common::filepath::Join({home, ".local", "share"});
  }
  if (base.empty()) return "";
  return common::filepath::Join({base, "Tovren", "Veltrane", "data"});
}

}  // namespace

DataDirEnvironment SystemDataDirEnvironment() {
  return DataDirEnvironment{.getenv = Env, .executable = ExecutablePath(), .isDirWritable = isDirWritable};
}

// Tests by creating a uniquely named file and removing it again, so a folder that does not exist
// also counts as not writable.
bool isDirWritable(const std::string& dir) {
  auto probe = common::File::CreateUnique(common::filepath::Join({dir, ".writetest_XXXXXX"}));
  if (!probe) return false;
  (void)probe->Close();
  (void)common::RemoveFile(probe->path(), common::IfMissing::kSucceed);
  return true;
}

std::string executableDir(const DataDirEnvironment& env) {
  if (!env.executable || env.executable->empty()) return ".";
  return common::filepath::Dir(*env.executable);
}

// An executable /opt/app/run gives /opt/app/data on the command line without a write test. For
// other kinds that holds only if /opt/app is writable; otherwise the per-user folder is taken, and
// /opt/app/data again when there is none.
std::string DataDirFor(const DataDirEnvironment& env, RuntimeKind kind) {
  // Taken as written: a relative value lies relative to the working folder.
  if (std::string v = env.getenv("VELTRANE_DATA"); !v.empty()) return v;
  const bool known = env.executable && !env.executable->empty();
  if (kind == RuntimeKind::kCommandLine) {
    return known ? common::filepath::Join({executableDir(env), "data"}) : std::string("./data");
  }
  if (!known) {
    const std::string local = localAppDataDir(env);
    return local.empty() ? "./data" : local;
  }
  const std::string exe_dir = executableDir(env);
  if (env.isDirWritable(exe_dir)) return common::filepath::Join({exe_dir, "data"});
  if (std::string local = localAppDataDir(env); !local.empty()) return local;
  return common::filepath::Join({exe_dir, "data"});
}

}  // namespace veltrane::service
