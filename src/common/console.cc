#include "common/console.h"

#include <atomic>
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
  std::lock_guard lock(g_mu);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace veltrane::common
