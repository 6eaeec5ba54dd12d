/*
 * Streams a log entry into a JSON writer as one object, handing each extra field to a visitor that
 * picks the JSON form from the value's stored type, so nothing is built up in between.
 */
#include "log/log_entry_json.h"

#include <variant>

namespace veltrane::log {

// Writes exactly one value, so inside an object the key must come first. A stored type that no
// overload accepts fails to compile.
void WriteFieldValue(common::JsonWriter& w, const FieldValue& value) {
  struct Visitor {
    common::JsonWriter& w;
    void operator()(const std::string& v) const { w.String(v); }
    void operator()(std::int64_t v) const { w.Int(v); }
    void operator()(std::uint64_t v) const { w.Uint(v); }
    void operator()(double v) const { w.Double(v); }
    void operator()(bool v) const { w.Bool(v); }
    void operator()(const std::vector<std::string>& v) const {
      w.BeginArray();
      for (const auto& s : v) w.String(s);
      w.EndArray();
    }
    // Durations become their bare tick count, without a unit.
    void operator()(common::Duration v) const { w.Int(v.count()); }
  };
  std::visit(Visitor{w}, value.value());
}

void WriteLogEntryJson(common::JsonWriter& w, const LogEntry& entry) {
  w.BeginObject();
  w.Field("timestamp", entry.Timestamp);
  w.Field("level", entry.Level);
  w.Field("category", entry.Category);
  w.Field("message", entry.Message);
  // Without extra fields the key is left out altogether rather than written as an empty object.
  if (!entry.fields.empty()) {
    w.Key("fields").BeginObject();
    for (const auto& [key, value] : entry.fields) {
      w.Key(key);
      WriteFieldValue(w, value);
    }
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace veltrane::log
