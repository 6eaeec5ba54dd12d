// Compound files (OLE2) as the tests need them: the container Office writes around a DOCX or
// XLSX saved with an open password.
#pragma once

#include <string>
#include <vector>

namespace veltrane::testing {

struct CompoundEntry {
  std::string name;  // ASCII
  std::string data;  // a stream's bytes; nothing for a storage
  bool storage = false;
};

// A version 3 compound file (512-byte sectors, one FAT sector) with the entries in this order
// under its root. Streams are kept in regular sectors, not the mini stream, and the entries
// hang under the root as one chain of siblings: what the directory names is what matters.
std::string CompoundFile(const std::vector<CompoundEntry>& entries);

// The directory of an agile-encrypted Office document: the data-space storages, then
// "EncryptionInfo" and "EncryptedPackage" (here filled with stand-in bytes).
std::string EncryptedOfficeFile();

}  // namespace veltrane::testing
