// Builds small ZIP archives for the archive tests, with control over raw names and the
// external attributes (Unix modes, links), which the plain package writer does not offer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::testing {

struct ArchiveEntry {
  std::string name;  // stored byte for byte; a name ending in "/" is a folder
  std::string data;
  std::uint32_t unixMode = 0;  // S_IFxxx | permission bits; 0 leaves libzip's default
  std::string password = {};   // ZIP only: encrypted with the traditional PKWARE cipher
};

void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries);

// A ZIP of stored files written the way Python's zipfile writes one, which libzip refuses to:
// every entry as given, a name given twice stored twice, names byte for byte with the UTF-8
// flag on those that are UTF-8 and not ASCII (GBK bytes go without it, as Chinese-locale
// tools store them).
void WriteZipAsGiven(const std::string& path, const std::vector<ArchiveEntry>& entries);


// A RAR 4 archive with stored (uncompressed) entries, written by the Unix host; `unixMode`
// 0 means a regular file with mode 0644. A name that is not ASCII is stored in RAR's own
// Unicode form beside an ASCII stand-in, as WinRAR writes it; a name that is not UTF-8 (GBK
// bytes) is stored alone, without the Unicode flag.
void WriteRar4(const std::string& path, const std::vector<ArchiveEntry>& entries);

// A RAR 5 archive with stored entries and UTF-8 names, written by the Unix host.
void WriteRar5(const std::string& path, const std::vector<ArchiveEntry>& entries);

// A ZIP whose `count` central-directory entries, named A/0.bin, A/1.bin ..., all point at one
// deflated local record of `kernelBytes` zero bytes: every entry unpacks to the whole kernel.
void WriteOverlapBomb(const std::string& path, int count, std::int64_t kernelBytes);

// A ZIP64 archive of `count` empty stored files e/0, e/1 ..., written directly: libzip takes
// minutes for 100,000 entries under the sanitizers.
void WriteEmptyEntries(const std::string& path, int count);

}  // namespace veltrane::testing
