// Shell commands for tests that look at a file with an outside tool, or skip without it.
#pragma once

#include <string>

namespace veltrane::testing {

// The output of a command, "" when it cannot be run; `status` gets its exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
bool HaveCommand(const std::string& name);

}  // namespace veltrane::testing
