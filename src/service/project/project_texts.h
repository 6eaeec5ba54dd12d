// The limits a project's name and description keep, the same in the window and on the command
// line: the window's form counts them, and a name of megabytes made every later listing slow.
#pragma once

#include <string_view>

#include "common/error.h"

namespace veltrane::service {

// 1 to 50 characters of name that are not all white space, at most 200 of description.
common::Status CheckProjectTexts(std::string_view name, std::string_view description);

}  // namespace veltrane::service
