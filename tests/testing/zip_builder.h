// ZIP packages built by the tests, and a raw reader that shows what a writer put into the
// headers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct zip zip_t;

namespace veltrane::testing {

// Entries in the given order, names stored byte for byte; a name ending in "/" is a folder.
using Entries = std::vector<std::pair<std::string, std::string>>;
void WriteZip(const std::string& path, const Entries& entries);

// One deflated entry with a UTF-8 name into an open archive; aborts when libzip refuses it.
void AddZipEntry(zip_t* za, const std::string& name, const std::string& data);

struct ZipPart {
  std::string name;
  std::string data;
  bool store = false;  // stored instead of deflated
};

void WriteZip(const std::string& path, const std::vector<ZipPart>& parts);

struct ZipEntryInfo {
  std::string name;
  std::string data;
  int method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

// The entries in central-directory order, with the DOS time and date of their central headers.
std::vector<ZipEntryInfo> ReadZip(const std::string& path);
std::vector<std::string> EntryNames(const std::vector<ZipEntryInfo>& entries);
const ZipEntryInfo* FindEntry(const std::vector<ZipEntryInfo>& entries, const std::string& name);

// Rewrites the method field of the entry in both its local and its central header.
void PatchMethod(const std::string& path, const std::string& name, std::uint16_t method);
// Rewrites the DOS time and date of the entry in both its headers, as other writers set them.
void PatchDosTime(const std::string& path, const std::string& name, std::uint16_t dos_time, std::uint16_t dos_date);

}  // namespace veltrane::testing
