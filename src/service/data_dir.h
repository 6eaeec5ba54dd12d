// Where a face keeps its data. The desktop: VELTRANE_DATA, else "data" beside the executable
// when that folder is writable, else the user's local application-data folder. The command
// line: VELTRANE_DATA, else "data" beside the executable without a writability test.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "service/runtime_kind.h"

namespace veltrane::service {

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

// The data folder of a face that was given none.
std::string DataDirFor(const DataDirEnvironment& env, RuntimeKind kind);

}  // namespace veltrane::service
