// Builds small ZIP archives for the archive tests, with control over raw names and the
// external attributes (Unix modes, links), which the plain package writer does not offer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::parser::testing {

struct ArchiveEntry {
  std::string name;  // stored byte for byte; a name ending in "/" is a folder
  std::string data;
  std::uint32_t unixMode = 0;  // S_IFxxx | permission bits; 0 leaves libzip's default
};

void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries);

}  // namespace veltrane::parser::testing

namespace veltrane::parser::testing {

// A RAR 4 archive with stored (uncompressed) entries, written by the Unix host; `unixMode`
// 0 means a regular file with mode 0644.
void WriteRar4(const std::string& path, const std::vector<ArchiveEntry>& entries);

}  // namespace veltrane::parser::testing
