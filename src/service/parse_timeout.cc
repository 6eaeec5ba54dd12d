#include "service/parse_timeout.h"

#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "service/project_layout.h"

namespace veltrane::service {
namespace {

constexpr std::int64_t kDefaultParseTimeoutSeconds = 60;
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
  // A byte-order mark is not JSON; the desktop's reader refuses it too.
  if (text->starts_with("\xEF\xBB\xBF")) return kDefault;
  const auto doc = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return kDefault;
  std::int64_t value = 0;
  if (doc.is_object()) {
    for (const auto& [key, v] : doc.items()) {
      if (!common::EqualFoldAscii(key, "parseTimeoutSeconds")) continue;
      if (v.is_null()) continue;
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return kDefault;
        value = static_cast<std::int64_t>(v.get<std::uint64_t>());
      } else if (v.is_number_integer()) {
        value = v.get<std::int64_t>();
      } else {
        return kDefault;  // a float, text or structure does not decode
      }
    }
  }
  if (value <= 0) return kDefault;
  return static_cast<int>(std::min<std::int64_t>(ParseTimeoutDuration(value).count(), INT_MAX));
}

}  // namespace veltrane::service
