// The settings file beside the executable (config/settings.json), read the same guarded way
// by both faces: the desktop, which keeps and writes it, and the command line, which only
// takes the parse time-out from it.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"

namespace veltrane::service {

// <exeDir>/config/settings.json, or config/settings.json when exeDir is empty.
std::string SettingsFilePath(const std::string& exe_dir);

// The file is never larger than this; a larger one is not read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;
// Reads the file without blocking, refusing a folder, a special file (a named pipe in its
// place must not hold a command) and one above the cap.
common::Result<std::string> ReadSettingsFile(const std::string& path);

}  // namespace veltrane::service
