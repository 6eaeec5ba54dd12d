// Identifiers: "prefix_<Unix ns>", strictly increasing within the process, and random ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane::common {

// Unix time in nanoseconds, bumped so that no two calls in the process return the same value.
std::int64_t UniqueUnixNano();
// "prefix_<Unix ns>", e.g. "doc_1734250000123456789".
std::string NewTimeId(std::string_view prefix);
// Whether `id` has the form NewTimeId(prefix) makes: the prefix, "_" and 1 to 19 decimal digits.
bool IsTimeId(std::string_view id, std::string_view prefix);
// A new record's identifier: "prefix_<Unix ns>_<12 random hex digits>". The time alone repeats
// across processes when a clock is set back or a machine restored; the random part does not.
// Without a working random source, the NewTimeId form.
std::string NewRecordId(std::string_view prefix);
// Whether `id` has the form NewRecordId(prefix) makes, or the older NewTimeId form.
bool IsRecordId(std::string_view id, std::string_view prefix);
// A random UUID version 4 in its 36-character text form.
std::string NewUuidV4();
// `n` random bytes as 2n lower-case hex digits, from the system's secure source.
std::string RandomHex(std::size_t n_bytes);
// `n` bytes from the system's secure source.
std::string RandomBytes(std::size_t n);
// Fills `buf` from the kernel's random source (getrandom), without aborting; false when the
// source failed before `size` bytes were had.
bool FillFromKernelRandom(void* buf, std::size_t size);

}  // namespace veltrane::common
