// Which face a process runs: the points where the desktop and the command line differ are
// chosen by this value, not by code of their own.
#pragma once

namespace veltrane::common {

// The desktop prints storage notices on the console and files a project's reports in its own
// folder; the command line logs the notices under "MIGRATION" and files every report in the
// global report folder.
enum class RuntimeKind { kDesktop, kCommandLine };

}  // namespace veltrane::common
