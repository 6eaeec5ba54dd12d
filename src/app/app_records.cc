#include "app/app_records.h"

#include "log/log_entry_json.h"

namespace veltrane::app {

LogEntryDTO ToLogEntryDTO(const log::LogEntry& entry) {
  return LogEntryDTO{.timestamp = entry.Timestamp.Local().FormatDateTime(),
                     .level = entry.Level,
                     .category = entry.Category,
                     .message = entry.Message,
                     .fields = entry.fields};
}

void WriteJson(common::JsonWriter& w, const LogEntryDTO& e) {
  w.BeginObject();
  w.Field("timestamp", e.timestamp);
  w.Field("level", e.level);
  w.Field("category", e.category);
  w.Field("message", e.message);
  if (!e.fields.empty()) {
    w.Key("fields").BeginObject();
    for (const auto& [key, value] : e.fields) {
      w.Key(key);
      log::WriteFieldValue(w, value);
    }
    w.EndObject();
  }
  w.EndObject();
}

void WriteJson(common::JsonWriter& w, const std::vector<LogEntryDTO>& list) {
  w.BeginArray();
  for (const auto& e : list) WriteJson(w, e);
  w.EndArray();
}

void WriteJson(common::JsonWriter& w, const LogStatsDTO& s) {
  w.BeginObject();
  w.Field("totalCount", s.totalCount);
  w.Key("levelCounts").BeginObject();
  for (const auto& [level, n] : s.levelCounts) w.Field(level, n);
  w.EndObject();
  w.Key("categoryList").BeginArray();
  for (const auto& c : s.categoryList) w.String(c);
  w.EndArray();
  w.EndObject();
}

}  // namespace veltrane::app
