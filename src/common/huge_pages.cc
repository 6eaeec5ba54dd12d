/*
 * Narrows a buffer to the whole huge pages inside it and advises the kernel on those.
 */
#include "common/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace veltrane::common {

void AdviseHugePages(const void* data, std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end down: 4 MiB starting at 3 MiB leaves 4 to 6 MiB.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace veltrane::common
