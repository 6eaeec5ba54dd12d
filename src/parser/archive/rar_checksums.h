// The data checksums that a RAR archive's file headers record, in the order of its entries.
// libarchive 3.6 hands a stored entry's bytes out without checking them, so a damaged entry
// would be imported altered without a word; the extraction checks them itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::parser {

// One record per entry (file or folder header) in archive order: the CRC-32 of the entry's
// unpacked bytes, or none where the header holds none (folders, RAR 5 files with only a
// BLAKE2 hash, encrypted files). Empty for a file that is not RAR; a walk cut short by a
// malformed block returns the headers before it.
std::vector<std::optional<std::uint32_t>> ReadRarChecksums(const std::string& path);

}  // namespace veltrane::parser
