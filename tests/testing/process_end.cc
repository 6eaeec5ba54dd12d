/*
 * Turns the pid into a pidfd and polls it against one fixed deadline, so the end of the process
 * wakes the wait at once.
 */
#include "testing/process_end.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veltrane::testing {

bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // reaped already
  const auto until = std::chrono::steady_clock::now() + limit;
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  for (;;) {
    // Recomputed after each EINTR, so signals cannot stretch the limit; rounding up keeps 0.4 ms
    // left from becoming a zero timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ready = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) break;
  }
  ::close(fd);
  return ready > 0;
}

}  // namespace veltrane::testing
