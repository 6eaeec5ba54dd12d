// Shared by the path and the descriptor calls that read a stat result.
#pragma once

#include <sys/stat.h>

#include "common/file_util.h"

namespace veltrane::common::internal {

FileInfo InfoOf(const struct stat& st);

}  // namespace veltrane::common::internal
