// What a crash report records about the process; also for other crash handlers (a task's).
#pragma once

#include <string>

namespace veltrane::log {

// The calling thread's stack, one frame a line, innermost first, this function left out.
std::string StackTrace();
// The live threads of the process from /proc/self/status; at least 1.
int LiveThreadCount();

// While kept, every exception thrown on the calling thread records the thread's stack at the
// throw, so that a report written after the unwinding still shows where the failure happened.
// Off for every thread until it turns it on.
void KeepThrowStacks(bool keep);
// The stack, in StackTrace's form, of the last exception thrown on this thread while throw
// stacks were kept; empty when there was none.
std::string LastThrowStack();

// From now on SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT first write a crash file into
// <dataDir>/logs (as WriteCrashLog does, with the faulting thread's stack) and then end the
// process as they would have. The handlers stay for the process; a later call changes the folder.
void InstallFatalSignalCrashLog(const std::string& data_dir);

}  // namespace veltrane::log
