// The process's character locale. libarchive converts entry names into the current locale and
// gives no name at all for non-ASCII names under "C", so the program runs with a UTF-8 LC_CTYPE.
#pragma once

namespace veltrane::common {

// Takes LC_CTYPE from the environment, or "C.UTF-8" when that is not UTF-8. Only the character
// class changes: number formats stay "C" so that parsing of figures never depends on the user.
// Not thread-safe: call once at start-up, before any thread starts. True when the resulting
// locale is UTF-8.
bool UseUtf8Locale();

}  // namespace veltrane::common
