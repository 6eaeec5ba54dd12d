/*
 * Prints to the process's standard streams by two routes: notices go through stdio to a switchable
 * target, while WriteConsole calls write directly and reports failure. Notices are flushed at
 * once, so none lingers in the stdio buffer behind a later direct write.
 */
#include "common/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace veltrane::common {
namespace {

std::atomic<ConsoleTarget> g_target{ConsoleTarget::kStdout};
std::mutex g_mu;

}  // namespace

void SetConsoleNoticeTarget(ConsoleTarget target) { g_target.store(target); }

void ConsoleNotice(std::string_view line) {
  std::FILE* out = g_target.load() == ConsoleTarget::kStderr ? stderr : stdout;
  // Keeps a notice, its newline and the flush together when several threads print.
  std::lock_guard lock(g_mu);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

Status WriteConsole(ConsoleTarget target, std::string_view text) {
  const bool out = target == ConsoleTarget::kStdout;
  const int fd = out ? STDOUT_FILENO : STDERR_FILENO;
  const char* name = out ? "/dev/stdout" : "/dev/stderr";
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // A signal arrived before any byte was written, so the same text is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OsError("write", name, errno));
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return Fail(std::string("write ") + name + ": short write");
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace veltrane::common
