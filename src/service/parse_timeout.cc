/*
 * Turns the configured parse time-out into a bounded number of seconds. The settings reader falls
 * back to the default at each step that fails, so its caller gets a usable number and no error.
 */
#include "service/parse_timeout.h"

#include <algorithm>
#include <climits>

#include "common/json_decode.h"
#include "service/project_layout.h"

namespace veltrane::service {
namespace {

constexpr std::int64_t kDefaultParseTimeoutSeconds = 60;
// This is 3,153,600,000, more than a 32-bit int holds, hence the 64-bit factor in front.
constexpr std::int64_t kCenturySeconds = 100LL * 365 * 24 * 3600;

}  // namespace

std::int64_t NormalizeParseTimeout(std::int64_t seconds) {
  return seconds <= 0 ? kDefaultParseTimeoutSeconds : seconds;
}

std::chrono::seconds ParseTimeoutDuration(std::int64_t seconds) {
  return std::chrono::seconds(std::min(NormalizeParseTimeout(seconds), kCenturySeconds));
}

int ReadParseTimeoutSeconds(const std::string& exe_dir) {
  constexpr int kDefault = static_cast<int>(kDefaultParseTimeoutSeconds);
  auto text = ReadSettingsFile(SettingsFilePath(exe_dir));
  if (!text) return kDefault;
  auto doc = ParseSettingsText(*text);
  if (!doc) return kDefault;
  // The desktop's record decoder, given this one key: every other key is passed over unread.
  std::int64_t value = 0;
  const common::FieldDecoder fields[] = {
      {"parseTimeoutSeconds",
       [&value](const common::Json& v, std::string_view what) {
         return common::DecodeInt(v, value, what);
       }},
  };
  if (!common::DecodeRecord(*doc, "SystemConfigDTO", fields)) return kDefault;
  // A missing key leaves value at 0 and ends here too.
  if (value <= 0) return kDefault;
  // The century cap alone is not enough for an int: 3,000,000,000 passes it and is cut to
  // 2,147,483,647 here.
  return static_cast<int>(std::min<std::int64_t>(ParseTimeoutDuration(value).count(), INT_MAX));
}

}  // namespace veltrane::service
