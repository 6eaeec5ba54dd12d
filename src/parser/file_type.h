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

using FileType = std::string;

inline constexpr const char* kFileTypeDocx = "docx";
inline constexpr const char* kFileTypeDoc = "doc";
inline constexpr const char* kFileTypePdf = "pdf";
inline constexpr const char* kFileTypeXlsx = "xlsx";
inline constexpr const char* kFileTypeXls = "xls";
inline constexpr const char* kFileTypeTxt = "txt";
inline constexpr const char* kFileTypeZip = "zip";
inline constexpr const char* kFileTypeRar = "rar";
inline constexpr const char* kFileTypeUnknown = "unknown";

// What Detect hands back: the kind, and an error when the file could not be opened or read.
// The kind is the extension's even with an error; callers treat the error as failure.
struct Detection {
  FileType type;
  std::optional<common::Error> error;
};

class Detector {
 public:
  Detector();

  Detection Detect(const std::string& path) const;
  bool IsSupported(const FileType& kind) const;
  std::vector<FileType> GetSupportedFormats() const;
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
