// Where the desktop keeps its data: VELTRANE_DATA, else "data" beside the executable when that
// folder is writable, else the user's local application-data folder.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace veltrane::app {

// What the choice depends on, injectable for tests.
struct DataDirEnvironment {
  std::function<std::string(const char* name)> getenv;         // "" when unset
  std::optional<std::string> executable;                       // the executable's path, when known
  std::function<bool(const std::string& dir)> isDirWritable;
};

// The process's own environment, executable path and writability test.
DataDirEnvironment SystemDataDirEnvironment();

// True when a temporary file named ".writetest_*" can be created in the folder; it is removed at once.
bool isDirWritable(const std::string& dir);

// The executable's folder, or "." when its path is unknown.
std::string executableDir(const DataDirEnvironment& env);

// $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share, with Tovren/Veltrane/data
// below it; "" when none of them is set.
std::string localAppDataDir(const DataDirEnvironment& env);

std::string getDataDir(const DataDirEnvironment& env);

}  // namespace veltrane::app
