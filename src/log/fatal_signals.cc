// The crash file for a fatal signal. A handler may only call async-signal-safe functions: the
// file is composed in a fixed buffer and written through common's signal-safe calls, and the
// folder and the local offset are taken when the handlers are installed.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/clock.h"
#include "common/fatal_signal.h"
#include "common/filepath.h"
#include "common/time.h"
#include "log/crash.h"

namespace veltrane::log {
namespace {

namespace signal_safe = common::signal_safe;

// An empty string means that no crash file is written; that is also the state before installation.
char g_logs_dir[signal_safe::kMaxPathBytes];
// Seconds added to UTC to get local time; atomic because the handler may run on any thread.
std::atomic<std::int32_t> g_utc_offset{0};
// Never cleared, so the process writes at most one signal crash file.
std::atomic<bool> g_writing{false};

// Text into a fixed buffer; what does not fit is cut.
class Line {
 public:
  // Copies at most the space left, so len_ never exceeds the buffer size.
  void Put(std::string_view s) {
    const std::size_t n = s.size() < sizeof(buf_) - len_ ? s.size() : sizeof(buf_) - len_;
    std::memcpy(buf_ + len_, s.data(), n);
    len_ += n;
  }
  // Digits come out lowest first, are padded with zeros and then emitted backwards: 7 at width 2
  // is stored as 7, 0 and written as 07. The do loop gives 0 one digit. A 64-bit value needs at
  // most 20 decimal digits, so 24 places suffice.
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
  void WriteTo(int fd) const { signal_safe::Write(fd, buf_, len_); }
  // Terminates the text in place; a completely full buffer gives up its last character for the
  // terminator.
  const char* c_str() {
    buf_[len_ < sizeof(buf_) ? len_ : sizeof(buf_) - 1] = '\0';
    return buf_;
  }

 private:
  // Room for the longest folder path plus the file name, without touching the heap.
  char buf_[signal_safe::kMaxPathBytes + 256];
  std::size_t len_ = 0;
};

const char* SignalText(common::FatalSignal sig) {
  switch (sig) {
    case common::FatalSignal::kSegmentationViolation:
      return "signal SIGSEGV: segmentation violation";
    case common::FatalSignal::kBusError:
      return "signal SIGBUS: bus error";
    case common::FatalSignal::kFloatingPointException:
      return "signal SIGFPE: floating-point exception";
    case common::FatalSignal::kIllegalInstruction:
      return "signal SIGILL: illegal instruction";
    case common::FatalSignal::kAbort:
      return "signal SIGABRT: abort";
  }
  // Reached only for a value outside the listed enumerators.
  return "signal";
}

void WriteSignalCrashFile(const common::FatalSignalInfo& sig) {
  const common::CivilTime t = common::CivilFromUnixSeconds(
      signal_safe::UnixSeconds() + g_utc_offset.load(std::memory_order_relaxed));
  // The result is not checked: if the folder is unusable, creating the file fails and the function
  // returns.
  signal_safe::MakeDir(g_logs_dir);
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
  const int fd = signal_safe::CreateFile(path.c_str());
  if (fd < 0) return;

  Line head;
  // Begins with the UTF-8 byte order mark and uses the same headings as WriteCrashLog.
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
  head.Put(SignalText(sig.signal));
  if (sig.has_address) {
    head.Put(" addr=0x");
    head.PutNumber(sig.address, 1, 16);
  }
  head.Put("\nThreads: ");
  head.PutNumber(static_cast<std::uint64_t>(signal_safe::ThreadCount()));
  head.Put("\n\n=== 调用栈 ===\n");
  // Written before the stack, so the header is already out if walking the frames fails.
  head.WriteTo(fd);

  for (int i = 0; i < sig.frame_count; ++i) {
    // A fresh line for each frame starts empty, and each frame goes straight to the file instead
    // of collecting in the buffer.
    Line number;
    number.Put("#");
    number.PutNumber(static_cast<std::uint64_t>(i));
    number.Put(" ");
    number.WriteTo(fd);
    signal_safe::WriteFrame(fd, sig.frames[i]);
  }
  signal_safe::Close(fd);
}

// The folder is tested first, so a signal without one does not claim the flag. exchange returns
// the old value, so exactly one thread sees false; later ones return without writing.
void OnFatalSignal(const common::FatalSignalInfo& sig) {
  // One crash file, from the first thread that gets here.
  if (g_logs_dir[0] != '\0' && !g_writing.exchange(true)) WriteSignalCrashFile(sig);
}

}  // namespace

void InstallFatalSignalCrashLog(const std::string& data_dir) {
  static std::mutex mu;
  // Serialises installers only; the handler never takes this lock, as it could be interrupting its
  // holder.
  std::lock_guard lock(mu);
  const std::string dir = common::filepath::Join({data_dir, "logs"});
  // Strictly less leaves a byte for the terminator. A folder that is too long switches the file
  // off rather than being cut to a different path.
  if (dir.size() < sizeof(g_logs_dir)) {
    std::memcpy(g_logs_dir, dir.c_str(), dir.size() + 1);
  } else {
    g_logs_dir[0] = '\0';
  }
  g_utc_offset.store(common::SystemClock().Now().OffsetSeconds(), std::memory_order_relaxed);
  // Registered last, so on the first installation the handler finds the folder and offset already
  // set.
  common::InstallFatalSignalHandler(OnFatalSignal);
}

}  // namespace veltrane::log
