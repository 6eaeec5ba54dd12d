/*
 * Catches the signals of a crash, gives a registered handler the stack and address, and then lets
 * the process end as it would have. InstallFatalSignalHandler stores the handler and points every
 * signal in the table at OnFatalSignal, keeping the earlier dispositions for it to restore. The
 * signal_safe functions are what such a handler writes its report with; they use fixed buffers and
 * direct system calls instead of the heap.
 */
#include "common/fatal_signal.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

namespace veltrane::common {
namespace {

static_assert(signal_safe::kMaxPathBytes == PATH_MAX);

struct Disposition {
  int number;
  FatalSignal signal;
};
constexpr Disposition kFatalSignals[] = {
    {SIGSEGV, FatalSignal::kSegmentationViolation},
    {SIGBUS, FatalSignal::kBusError},
    {SIGFPE, FatalSignal::kFloatingPointException},
    {SIGILL, FatalSignal::kIllegalInstruction},
    {SIGABRT, FatalSignal::kAbort},
};

constexpr int kMaxFrames = 64;

std::atomic<FatalSignalHandler> g_handler{nullptr};
// Indexed by signal number; filled at installation and read back inside the signal handler.
struct sigaction g_previous[NSIG];

FatalSignal SignalOf(int sig) {
  for (const Disposition& d : kFatalSignals) {
    if (d.number == sig) return d.signal;
  }
  return FatalSignal::kAbort;
}

// The signal stays blocked while this function runs, so the raise at the end takes effect on
// return, under the restored disposition. A bad memory access has a positive si_code and just
// returns to fault again; kill gives 0 and raise a negative value, so those are raised here.
void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (const FatalSignalHandler handler = g_handler.load(); handler != nullptr) {
    // Frame 0 is this function; the signal's return frame and then the faulting code follow.
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames - 1);
    const bool has_address = sig != SIGABRT && info != nullptr;
    // Dropping frame 0 shifts both values: with 10 frames captured, the handler gets 9, starting
    // at index 1.
    handler(FatalSignalInfo{
        .signal = SignalOf(sig),
        .has_address = has_address,
        .address = has_address ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0,
        .frames = frames + 1,
        .frame_count = n > 1 ? n - 1 : 0});
  }
  ::sigaction(sig, &g_previous[sig], nullptr);
  errno = saved_errno;
  // A fault raised by the processor comes again when the handler returns, now to the earlier
  // disposition; a signal that was sent (kill, raise, abort) is sent again.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

void InstallFatalSignalHandler(FatalSignalHandler handler) {
  static std::once_flag installed;
  // Stored before the signals are hooked, so the first one to arrive already finds it. With a null
  // handler the signal still ends the process, without a report.
  g_handler.store(handler);
  std::call_once(installed, [] {
    // backtrace() loads the unwinder on its first call: that happens here, not in a handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    // Static because the kernel keeps using this memory after the function has returned.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof(alt_stack);
    (void)::sigaltstack(&ss, nullptr);
    for (const Disposition& d : kFatalSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = OnFatalSignal;
      // SA_ONSTACK selects the alternate stack, without which a stack overflow would leave no room
      // to run the handler.
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      ::sigaction(d.number, &sa, &g_previous[d.number]);
    }
  });
}

namespace signal_safe {

std::int64_t UnixSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

void MakeDir(const char* path) { ::mkdir(path, 0755); }

int CreateFile(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void Write(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // A write may take part of the data: if 60 of 100 bytes go out, the next call starts at byte
    // 60 with 40 left.
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

void Close(int fd) { ::close(fd); }

int ThreadCount() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
  ::close(fd);
  if (n <= 0) return 1;
  buf[n] = '\0';
  // The leading newline ties the match to the start of a line. The needle is 9 characters long,
  // hence the step below; "\nThreads:\t12" gives 12.
  const char* at = std::strstr(buf, "\nThreads:");
  if (at == nullptr) return 1;
  at += 9;
  while (*at == ' ' || *at == '\t') ++at;
  int count = 0;
  while (*at >= '0' && *at <= '9') count = count * 10 + (*at++ - '0');
  return count > 0 ? count : 1;
}

void WriteFrame(int fd, void* frame) { ::backtrace_symbols_fd(&frame, 1, fd); }

}  // namespace signal_safe

}  // namespace veltrane::common
