// How long an import waits for a document's parse, as both faces take it from the settings
// file beside the executable (config/settings.json).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace veltrane::service {

// A time-out of 0 or less becomes 60 seconds.
std::int64_t NormalizeParseTimeout(std::int64_t seconds);
// The wait as a duration that no caller's deadline arithmetic can overflow: at most a century.
std::chrono::seconds ParseTimeoutDuration(std::int64_t seconds);

// The command line's reading of the settings file in <exeDir>/config, which it never writes:
// only "parseTimeoutSeconds", its key matched without regard to case (of several spellings the
// last wins). 60 when the file is missing or unreadable, does not decode, or the value is
// missing, not an integer or <= 0; at most a century. The file is read and decoded as the
// desktop reads it (project_layout.h), except that the other keys are not looked at.
int ReadParseTimeoutSeconds(const std::string& exe_dir);

}  // namespace veltrane::service
