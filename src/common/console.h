// The sink for notices that lower layers print for a person (migrations, storage messages).
// The desktop sends them to standard output; the command line to standard error, so that its
// standard output carries only the command's result.
#pragma once

#include <string_view>

#include "common/error.h"

namespace veltrane::common {

enum class ConsoleTarget { kStdout, kStderr };

void SetConsoleNoticeTarget(ConsoleTarget target);
// Writes one line (a "\n" is added) to the current target.
void ConsoleNotice(std::string_view line);
// Writes all of `text` to the process's standard output or error at once, unbuffered; errors
// read "write /dev/stdout: <reason>" (or /dev/stderr).
Status WriteConsole(ConsoleTarget target, std::string_view text);

}  // namespace veltrane::common
