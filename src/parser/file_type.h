// Naming the kind of a file from its first bytes and its extension.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace veltrane::parser {

// The kind of a file. Unknown first, so an unset kind is unknown.
enum class FileType : std::uint8_t {
  kFileTypeUnknown,  // "unknown"
  kFileTypeDocx,     // "docx"
  kFileTypeDoc,      // "doc"
  kFileTypePdf,      // "pdf"
  kFileTypeXlsx,     // "xlsx"
  kFileTypeXls,      // "xls"
  kFileTypeTxt,      // "txt"
  kFileTypeZip,      // "zip"
  kFileTypeRar,      // "rar"
};
using enum FileType;

// The lower-case word a kind is stored, logged and sent as; the reader hands back nothing for
// any other text (a failed archive entry's record keeps its raw extension, such as "DOCX").
std::string_view FileTypeText(FileType type);
std::optional<FileType> FileTypeFromText(std::string_view text);

// What Detect hands back: the kind, and an error when the file could not be opened or read.
// The kind is the extension's even with an error; callers treat the error as failure.
struct Detection {
  FileType type = kFileTypeUnknown;
  std::optional<common::Error> error;
};

class Detector {
 public:
  Detector();

  Detection Detect(const std::string& path) const;
  bool IsSupported(FileType kind) const;
  std::vector<FileType> GetSupportedFormats() const;
  // The same kinds in the order the faces list them to the user.
  static std::vector<FileType> ListedFormats();
  std::vector<std::string> GetSupportedExtensions() const;

  Detection detectByMagic(const std::string& path) const;
  FileType detectByExtension(const std::string& path) const;
  static bool isTextFile(std::string_view head);

 private:
  // Ordered, so the first match is well defined; the three ZIP kinds share their bytes.
  std::vector<std::pair<FileType, std::string>> magicNumbers;
  std::map<std::string, FileType> extensions;
};

Detector NewDetector();

}  // namespace veltrane::parser
