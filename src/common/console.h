// The sink for notices that lower layers print for a person (migrations, storage messages).
// The desktop sends them to standard output; the command line to standard error, so that its
// standard output carries only the command's result.
#pragma once

#include <string_view>

namespace veltrane::common {

enum class ConsoleTarget { kStdout, kStderr };

void SetConsoleNoticeTarget(ConsoleTarget target);
// Writes one line (a "\n" is added) to the current target.
void ConsoleNotice(std::string_view line);

}  // namespace veltrane::common
