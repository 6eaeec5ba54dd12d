// The data checksums that a RAR archive's file headers record, in the order of its entries.
// libarchive 3.6 hands a stored entry's bytes out without checking them, so a damaged entry
// would be imported altered without a word; the extraction checks them itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::parser {

struct RarChecksum {
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0;  // unpacked bytes
};

// One record per entry (file or folder header) in archive order: the CRC-32 and size of the
// entry's unpacked bytes, or none where the header holds no CRC-32 (folders, RAR 5 files with
// only a BLAKE2 hash, encrypted files). Empty for a file that is not RAR; a walk cut short by
// a malformed block returns the headers before it.
std::vector<std::optional<RarChecksum>> ReadRarChecksums(const std::string& path);

}  // namespace veltrane::parser
