// Finding the definition a wrapper stands in for.
#pragma once

namespace veltrane::common {

// The definition of `name` that the dynamic linker finds after the program's own (a sanitizer's
// wrapper or the system library's), for a wrapper that hands its calls on; null when none.
void* NextSymbol(const char* name);

}  // namespace veltrane::common
