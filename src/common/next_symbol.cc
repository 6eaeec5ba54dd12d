#include "common/next_symbol.h"

#include <dlfcn.h>

namespace veltrane::common {

// The search begins after the object that makes the call; this library is linked statically
// into each program, so that object is the program that holds the wrapper.
void* NextSymbol(const char* name) { return ::dlsym(RTLD_NEXT, name); }

}  // namespace veltrane::common
