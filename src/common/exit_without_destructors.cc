#include "common/exit_without_destructors.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace veltrane::common {
namespace {

// Exit handlers run in the reverse order of their registration, so this one runs before every
// destructor and handler that was registered before it. glibc's on_exit hands it the status.
void EndNow(int status, void*) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void SkipDestructorsAtExit() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::on_exit(EndNow, nullptr); });
}

}  // namespace veltrane::common
