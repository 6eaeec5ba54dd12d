#include "common/process_age.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace veltrane::common {

std::optional<Duration> ProcessAge() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields are counted after its ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Field 22 (start time, in clock ticks since boot); the text after ")" begins at field 3.
  int i = 3;
  for (; i <= 22 && (fields >> field); ++i) {
  }
  if (i != 23) return std::nullopt;
  long long ticks = 0;
  if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc{})
    return std::nullopt;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const auto since_boot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  const auto started = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(per_second)));
  return since_boot - started;
}

}  // namespace veltrane::common
