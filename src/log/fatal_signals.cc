// The crash file for a fatal signal. A handler may only call async-signal-safe functions: the
// file is composed in a fixed buffer with open/write, the folder and the local offset are taken
// when the handlers are installed, and backtrace() is called once beforehand so that it loads
// the unwinder then and not inside the handler.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "common/clock.h"
#include "common/filepath.h"
#include "common/time.h"
#include "log/crash.h"

namespace veltrane::log {
namespace {

struct FatalSignal {
  int number;
  const char* text;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "signal SIGSEGV: segmentation violation"},
    {SIGBUS, "signal SIGBUS: bus error"},
    {SIGFPE, "signal SIGFPE: floating-point exception"},
    {SIGILL, "signal SIGILL: illegal instruction"},
    {SIGABRT, "signal SIGABRT: abort"},
};

char g_logs_dir[PATH_MAX];
std::atomic<std::int32_t> g_utc_offset{0};
std::atomic<bool> g_writing{false};
struct sigaction g_previous[NSIG];

// Text into a fixed buffer; what does not fit is cut.
class Line {
 public:
  void Put(std::string_view s) {
    const std::size_t n = s.size() < sizeof(buf_) - len_ ? s.size() : sizeof(buf_) - len_;
    std::memcpy(buf_ + len_, s.data(), n);
    len_ += n;
  }
  void PutNumber(std::uint64_t v, int width = 1, int base = 10) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0 && n < 24);
    while (n < width && n < 24) digits[n++] = '0';
    while (n > 0) Put(std::string_view(&digits[--n], 1));
  }
  void WriteTo(int fd) const {
    std::size_t done = 0;
    while (done < len_) {
      const ssize_t w = ::write(fd, buf_ + done, len_ - done);
      if (w <= 0) return;
      done += static_cast<std::size_t>(w);
    }
  }
  const char* c_str() {
    buf_[len_ < sizeof(buf_) ? len_ : sizeof(buf_) - 1] = '\0';
    return buf_;
  }

 private:
  char buf_[PATH_MAX + 256];
  std::size_t len_ = 0;
};

int ThreadCountFromProc() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
  ::close(fd);
  if (n <= 0) return 1;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "\nThreads:");
  if (at == nullptr) return 1;
  at += 9;
  while (*at == ' ' || *at == '\t') ++at;
  int count = 0;
  while (*at >= '0' && *at <= '9') count = count * 10 + (*at++ - '0');
  return count > 0 ? count : 1;
}

const char* SignalText(int sig) {
  for (const FatalSignal& s : kFatalSignals) {
    if (s.number == sig) return s.text;
  }
  return "signal";
}

void WriteSignalCrashFile(int sig, const siginfo_t* info) {
  const common::CivilTime t = common::CivilFromUnixSeconds(
      static_cast<std::int64_t>(::time(nullptr)) + g_utc_offset.load(std::memory_order_relaxed));
  ::mkdir(g_logs_dir, 0755);
  Line path;
  path.Put(g_logs_dir);
  path.Put("/crash_");
  path.PutNumber(static_cast<std::uint64_t>(t.year), 4);
  path.PutNumber(t.month, 2);
  path.PutNumber(t.day, 2);
  path.Put("_");
  path.PutNumber(t.hour, 2);
  path.PutNumber(t.minute, 2);
  path.PutNumber(t.second, 2);
  path.Put(".log");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;

  Line head;
  head.Put("\xEF\xBB\xBF=== 程序崩溃日志 ===\n时间: ");
  head.PutNumber(static_cast<std::uint64_t>(t.year), 4);
  head.Put("-");
  head.PutNumber(t.month, 2);
  head.Put("-");
  head.PutNumber(t.day, 2);
  head.Put(" ");
  head.PutNumber(t.hour, 2);
  head.Put(":");
  head.PutNumber(t.minute, 2);
  head.Put(":");
  head.PutNumber(t.second, 2);
  head.Put("\nPanic: ");
  head.Put(SignalText(sig));
  if (sig != SIGABRT && info != nullptr) {
    head.Put(" addr=0x");
    head.PutNumber(reinterpret_cast<std::uintptr_t>(info->si_addr), 1, 16);
  }
  head.Put("\nThreads: ");
  head.PutNumber(static_cast<std::uint64_t>(ThreadCountFromProc()));
  head.Put("\n\n=== 调用栈 ===\n");
  head.WriteTo(fd);

  // Frame 0 is this function, frame 1 the handler; the signal's return frame and then the
  // faulting code follow.
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  for (int i = 2; i < n; ++i) {
    Line number;
    number.Put("#");
    number.PutNumber(static_cast<std::uint64_t>(i - 2));
    number.Put(" ");
    number.WriteTo(fd);
    ::backtrace_symbols_fd(&frames[i], 1, fd);
  }
  ::close(fd);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // One crash file, from the first thread that gets here.
  if (g_logs_dir[0] != '\0' && !g_writing.exchange(true)) WriteSignalCrashFile(sig, info);
  ::sigaction(sig, &g_previous[sig], nullptr);
  errno = saved_errno;
  // A fault raised by the processor comes again when the handler returns, now to the earlier
  // disposition; a signal that was sent (kill, raise, abort) is sent again.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

void InstallFatalSignalCrashLog(const std::string& data_dir) {
  static std::once_flag installed;
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::string dir = common::filepath::Join({data_dir, "logs"});
  if (dir.size() < sizeof(g_logs_dir)) {
    std::memcpy(g_logs_dir, dir.c_str(), dir.size() + 1);
  } else {
    g_logs_dir[0] = '\0';
  }
  g_utc_offset.store(common::SystemClock().Now().OffsetSeconds(), std::memory_order_relaxed);
  std::call_once(installed, [] {
    void* warm[2];
    (void)::backtrace(warm, 2);
    // A stack of its own for the installing thread, so that running out of stack is reported too.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof(alt_stack);
    (void)::sigaltstack(&ss, nullptr);
    for (const FatalSignal& s : kFatalSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = OnFatalSignal;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      ::sigaction(s.number, &sa, &g_previous[s.number]);
    }
  });
}

}  // namespace veltrane::log
