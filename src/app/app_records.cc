/*
 * Turns log entries and log statistics into JSON for the page, by copying each into a generated
 * `wire` record whose own `WriteJson` overload does the writing.
 */
#include "app/app_records.h"

#include "app/records.gen.h"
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
  const log::Fields& fields = e.fields;
  // Holds the entry's fields by reference, so it must run while `e` is alive; the record that
  // carries it is written within this call.
  const wire::Value writeFields = [&fields](common::JsonWriter& out) {
    out.BeginObject();
    for (const auto& [key, value] : fields) {
      out.Key(key);
      log::WriteFieldValue(out, value);
    }
    out.EndObject();
  };
  // The argument is the `wire` type, so this picks the generated overload and does not call
  // itself. An entry without fields passes no value for them.
  WriteJson(w, wire::LogEntryDTO{.timestamp = e.timestamp,
                                 .level = e.level,
                                 .category = e.category,
                                 .message = e.message,
                                 .fields = fields.empty() ? std::nullopt : std::optional(writeFields)});
}

void WriteJson(common::JsonWriter& w, const std::vector<LogEntryDTO>& list) {
  w.BeginArray();
  for (const auto& e : list) WriteJson(w, e);
  w.EndArray();
}

void WriteJson(common::JsonWriter& w, const LogStatsDTO& s) {
  WriteJson(w, wire::LogStatsDTO{
                   .totalCount = s.totalCount, .levelCounts = s.levelCounts, .categoryList = s.categoryList});
}

}  // namespace veltrane::app
