// The signals that end the process on a fault, and the few calls a handler for them may make.
// Everything a handler reaches from here is async-signal-safe: no allocation, no locks, no stdio.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrane::common {

enum class FatalSignal {
  kSegmentationViolation,
  kBusError,
  kFloatingPointException,
  kIllegalInstruction,
  kAbort
};

// What a handler learns of the signal.
struct FatalSignalInfo {
  FatalSignal signal;
  // The faulting address, for a fault the processor raised (never for an abort).
  bool has_address;
  std::uintptr_t address;
  // The stack at the signal, innermost first: the signal's return frame, then the code it
  // interrupted.
  void* const* frames;
  int frame_count;
};

using FatalSignalHandler = void (*)(const FatalSignalInfo& info);

// From now on SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT call `handler` (on a stack of its own
// for the installing thread, so that running out of stack is reported too) and then end the
// process as they would have: the earlier disposition is restored and a signal that was sent is
// sent again. The first call installs the handlers for the process; a later one only changes
// `handler`.
void InstallFatalSignalHandler(FatalSignalHandler handler);

namespace signal_safe {

// Room for a path, the platform's limit.
inline constexpr std::size_t kMaxPathBytes = 4096;

// Seconds since the Unix epoch on the system clock.
std::int64_t UnixSeconds();
// Makes the folder (0755); an existing one is left as it is.
void MakeDir(const char* path);
// Creates or truncates a file (0644) for writing; -1 on failure.
int CreateFile(const char* path);
// Writes all of `data`, giving up at the first failed write.
void Write(int fd, const char* data, std::size_t size);
void Close(int fd);
// The live threads of the process from /proc/self/status; at least 1.
int ThreadCount();
// One frame as the C library names it, on a line of its own.
void WriteFrame(int fd, void* frame);

}  // namespace signal_safe

}  // namespace veltrane::common
