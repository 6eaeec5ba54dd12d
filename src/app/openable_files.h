// Which files the window may hand to the desktop's opener. The page names a path; only what the
// program wrote into a report folder and the open project's own documents are opened, so that a
// page that was tricked cannot make the desktop run or show anything else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace veltrane::app {

struct OpenableFiles {
  std::vector<std::string> folders;  // any regular file below them (reports)
  std::vector<std::string> files;    // exactly these (the open project's documents)
};

// The file's resolved path when it may be opened; otherwise a reason the user can read.
common::Result<std::string> CheckOpenable(std::string_view path, const OpenableFiles& allowed);

}  // namespace veltrane::app
