// The end of a process whose threads may outlive its exit.
#pragma once

namespace veltrane::common {

// From the first call on, the process's exit (std::exit, a return from main) ends it at once
// with the status it was given, the standard streams flushed: the static destructors and exit
// handlers registered before the call do not run. For a process that leaves threads running
// (workers a stop gave up on), which would otherwise meet objects the exit destroyed. Any
// thread may call it; later calls do nothing.
void SkipDestructorsAtExit();

}  // namespace veltrane::common
