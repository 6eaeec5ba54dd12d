// How an entry is written: the masked and cut file line and the raw console echo.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "log/logger.h"

namespace veltrane::log::internal {

inline constexpr std::size_t kMaxLineBytes = 8192;
inline constexpr std::size_t kMaxFieldValueBytes = 256;
inline constexpr std::string_view kCutSuffix = "…[已脱敏]";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Replaces every drive path and then every slash path by its last element.
std::string MaskPaths(std::string_view text);
// The value as the file shows it under `key`: names hidden, extensions kept, paths masked.
std::string MaskFieldValue(std::string_view key, std::string_view value);
// At most `limit` bytes followed by the suffix when longer; never cuts inside a character.
std::string CutText(std::string text, std::size_t limit);

// "[2025-03-14 09:05:07] [INFO] [APP] message  {a=1, b=2}\n", masked, control characters
// escaped (EscapeControls) and cut.
std::string FormatFileLine(const LogEntry& entry);
// "[INFO] [APP] message\n" with the raw message; invalid UTF-8 bytes become U+FFFD.
std::string FormatConsoleLine(const LogEntry& entry);

}  // namespace veltrane::log::internal
