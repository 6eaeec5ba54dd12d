/*
 * Writes a JsonValue tree as JSON text by recursion: Write visits whichever alternative the value
 * holds, and arrays and objects call Write on their children with the same writer. ToIndentedJson
 * runs that walk on a fresh writer and takes its text.
 */
#include "cli/json_value.h"

namespace veltrane::cli {

void JsonValue::Write(common::JsonWriter& w) const {
  struct Visitor {
    common::JsonWriter& w;
    void operator()(std::monostate) const { w.Null(); }
    void operator()(bool v) const { w.Bool(v); }
    void operator()(std::int64_t v) const { w.Int(v); }
    void operator()(double v) const { w.Double(v); }
    void operator()(const std::string& v) const { w.String(v); }
    void operator()(const Array& v) const {
      w.BeginArray();
      for (const JsonValue& item : v) item.Write(w);
      w.EndArray();
    }
    void operator()(const Object& v) const {
      w.BeginObject();
      for (const auto& [key, item] : v) {
        // The key must go out right before its value, since both reach the writer as separate
        // calls.
        w.Key(key);
        item.Write(w);
      }
      w.EndObject();
    }
  };
  std::visit(Visitor{w}, value_);
}

std::string ToIndentedJson(const JsonValue& value) {
  common::JsonWriter w({.escape_html = false, .indent = 2});
  value.Write(w);
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

JsonValue SuccessObject(std::string message) {
  return JsonValue::Object{{"message", std::move(message)}, {"success", true}};
}

}  // namespace veltrane::cli
