// Copies of DOCX, XLSX and PDF files with their identifying properties removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace veltrane::parser::strip {

struct StripOptions {
  bool StripCore = false;
  bool StripApp = false;
  bool StripCustom = false;
  bool StripRsid = false;
  bool StripThumbnail = false;
  bool StripPdfXMP = false;
};

StripOptions DefaultStripOptions();

inline constexpr const char* kLabelCore = "核心属性";
inline constexpr const char* kLabelApp = "应用属性";
inline constexpr const char* kLabelCustom = "自定义属性";
inline constexpr const char* kLabelThumbnail = "文档缩略图";
inline constexpr const char* kLabelRsid = "rsid 修订保存ID";
inline constexpr const char* kLabelXMP = "XMP元数据";

// How one file of a removal ended: cleaned, passed over (missing, unsupported or encrypted),
// or failed otherwise.
enum class StripStatus : std::uint8_t {
  kStripSuccess,  // "success"
  kStripSkipped,  // "skipped"
  kStripError,    // "error"
};
using enum StripStatus;

std::string_view ToString(StripStatus status);
std::optional<StripStatus> ParseStripStatus(std::string_view text);

struct StripResultItem {
  std::string FilePath;
  std::string OutputPath;
  StripStatus Status = kStripSuccess;
  std::string Error;  // left to the callers
  // Labels in the order first removed; empty means none was removed (written as null).
  std::vector<std::string> RemovedProps;
  std::int64_t BeforeSize = 0;
  std::int64_t AfterSize = 0;
};

// Recognised by identity (ErrorCode::kEncryptedPdf, ErrorCode::kUnsupportedFormat).
common::Error ErrEncryptedPDF();
common::Error ErrUnsupportedFormat();

// What the cleaned copy does with a file already at the output path.
enum class ExistingOutput : std::uint8_t {
  kReplace,  // takes its place
  kKeep,     // leaves it, and the strip fails with kAlreadyExists: the name was taken meanwhile
};

// Writes the cleaned copy to `output` (which may be `input`) through a temporary file in the
// output's folder; on failure the output path is untouched and no temporary file remains.
common::Result<StripResultItem> StripFile(const std::string& input, const std::string& output,
                                          const StripOptions& options,
                                          ExistingOutput existing = ExistingOutput::kReplace);

// Internal steps, exposed to the tests.
common::Result<std::vector<std::string>> stripZip(const std::string& input, const std::string& output,
                                                  const StripOptions& options,
                                                  ExistingOutput existing = ExistingOutput::kReplace);
common::Result<std::vector<std::string>> stripPDF(const std::string& input, const std::string& output,
                                                  const StripOptions& options,
                                                  ExistingOutput existing = ExistingOutput::kReplace);
std::string stripRsidFromSettings(const std::string& text);
bool isEncryptedPDF(const std::string& path);

}  // namespace veltrane::parser::strip
