// Advice to the kernel that a large buffer be backed by huge pages.
#pragma once

#include <cstddef>

namespace veltrane::common {

// Asks for huge pages on the whole 2 MiB pages inside [data, data + size). Advice only: a
// system without huge pages on request refuses it and nothing changes.
void AdviseHugePages(const void* data, std::size_t size);

}  // namespace veltrane::common
