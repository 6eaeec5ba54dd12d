// ZIP packages (DOCX, XLSX) built by the tests, and a raw reader that shows what a writer
// put into the headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::parser::testing {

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

// A DOCX with core, app and custom properties, rsids, a thumbnail and a picture. The thumbnail
// relationship targets "docProps/thumbnail.jpeg", or "/docProps/thumbnail.jpeg" when
// `absolute_thumbnail_target` is set.
std::vector<ZipPart> DocxParts(bool absolute_thumbnail_target = false);
// A one-sheet XLSX with core and app properties.
std::vector<ZipPart> XlsxParts();

// The output of a command, "" when it cannot be run; `status` gets its exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
bool HaveCommand(const std::string& name);

}  // namespace veltrane::parser::testing
