// The settings record and its file, config/settings.json beside the executable. Of the eight
// settings only the parse time-out is acted on; the rest are kept and handed back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/json_decode.h"
#include "common/error.h"
#include "common/json_writer.h"
#include "service/parse_timeout.h"
#include "service/project_layout.h"

namespace veltrane::app {

struct SystemConfigDTO {
  std::string storagePath;
  std::int64_t maxStorage = 0;
  double defaultSimilarityThreshold = 0;
  std::int64_t defaultMinMatchWords = 0;
  std::int64_t ngramSize = 0;
  std::int64_t maxConcurrentTasks = 0;
  std::int64_t workerPoolSize = 0;
  std::int64_t parseTimeoutSeconds = 0;

  friend bool operator==(const SystemConfigDTO&, const SystemConfigDTO&) = default;
};

SystemConfigDTO defaultSystemConfig();

// The eight keys in their order.
void WriteJson(common::JsonWriter& w, const SystemConfigDTO& c);
// Over the record's current values (null and missing keys keep them).
common::Status DecodeJson(const Json& v, SystemConfigDTO& c);

// The file's bytes: two-space indent, no line break after the closing brace.
std::string EncodeSystemConfigFile(const SystemConfigDTO& c);
// The file's text decoded over the defaults; a byte-order mark, broken JSON or a value of the
// wrong type is an error.
common::Result<SystemConfigDTO> DecodeSystemConfigFile(std::string_view text);

// <exeDir>/config/settings.json, or config/settings.json when exeDir is empty.
std::string getSystemConfigPath(const std::string& exe_dir);

// Both faces read the file through one guarded reader.
using service::kMaxSettingsFileBytes;
using service::ReadSettingsFile;
// Writes the file atomically, creating its folder.
common::Status WriteSettingsFile(const std::string& path, const SystemConfigDTO& c);

// The parse time-out's rules are the command line's too.
using service::NormalizeParseTimeout;
using service::ParseTimeoutDuration;

}  // namespace veltrane::app
