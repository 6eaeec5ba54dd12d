// The settings record and its file, config/settings.json beside the executable. Of the eight
// settings only the parse time-out is acted on; the rest are kept and handed back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/json_decode.h"
#include "app/records.gen.h"
#include "common/error.h"
#include "common/json_writer.h"
#include "service/parse_timeout.h"
#include "service/project_layout.h"

namespace veltrane::app {

// The record and its WriteJson (the eight keys in their order) come from the records manifest.
using SystemConfigDTO = wire::SystemConfigDTO;

SystemConfigDTO defaultSystemConfig();

// Over the record's current values (null and missing keys keep them).
inline common::Status DecodeJson(const Json& v, SystemConfigDTO& c) { return wire::Decode(v, c); }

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
