// Private folders in the shared temporary folder. Conversion folders hold copies of bid
// documents under predictable names, so they are made 0700 and an existing entry is taken only
// when it is a real folder of ours that nobody else can write.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::common {

// The system's temporary folder ($TMPDIR, else /tmp), absolute and cleaned.
std::string TempRoot();
// Makes `path` with mode 0700, or accepts it when it is a directory (not a link) owned by the
// effective user without group or other write permission. The parent must exist.
Status MakePrivateDir(const std::string& path);

}  // namespace veltrane::common
