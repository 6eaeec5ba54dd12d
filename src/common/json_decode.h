// Decoding JSON from outside into records, as the page's values and the settings file have
// always been read: record keys match exactly first and then without regard to case (of two
// spellings the later wins), null or a missing key leaves the value as it is, an int takes only
// an integer literal, and any other mismatch is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace veltrane::common {

// Object keys keep their order, so that of two spellings of a key the later one wins.
using Json = nlohmann::ordered_json;

// Parses text from outside: refuses more than `max_bytes` or deeper nesting than
// `max_depth`, repairs invalid UTF-8 byte by byte, and never throws.
Result<Json> ParseJson(std::string_view text, std::size_t max_bytes, int max_depth);

// One value into its target; `what` names the target in the error ("int", "SystemConfigDTO.ngramSize").
Status DecodeString(const Json& v, std::string& out, std::string_view what = "string");
Status DecodeBool(const Json& v, bool& out, std::string_view what = "bool");
Status DecodeInt(const Json& v, std::int64_t& out, std::string_view what = "int");
Status DecodeInt32(const Json& v, int& out, std::string_view what = "int32");
Status DecodeFloat(const Json& v, double& out, std::string_view what = "float64");
// A list of text; null leaves `out` as it is.
Status DecodeStringList(const Json& v, std::vector<std::string>& out, std::string_view what = "[]string");

// One field of a record: its key and how to decode a value into it.
struct FieldDecoder {
  std::string_view key;
  std::function<Status(const Json& value, std::string_view what)> decode;
};

// Decodes an object over the record's current values. Unknown keys are ignored; `type` names
// the record in errors.
Status DecodeRecord(const Json& v, std::string_view type, std::span<const FieldDecoder> fields);

// The JSON type's name as errors write it ("string", "number", "array", …).
std::string_view JsonKindName(const Json& v);

// The error of a list or map whose value is of the wrong JSON type; `go_type` as "[]FileFilter".
Status ContainerMismatch(const Json& v, std::string_view go_type);

// A list of records, each through its `Decode`; null leaves `out` as it is.
template <typename T>
Status DecodeList(const Json& v, std::vector<T>& out, std::string_view go_type) {
  if (v.is_null()) return {};
  if (!v.is_array()) return ContainerMismatch(v, go_type);
  std::vector<T> items;
  items.reserve(v.size());
  for (const Json& item : v) {
    T t;
    if (auto s = Decode(item, t); !s) return s;
    items.push_back(std::move(t));
  }
  out = std::move(items);
  return {};
}

// An object's values into `out` over what it holds; `decode` is DecodeBool, DecodeFloat, ….
template <typename V, typename Decoder>
Status DecodeMap(const Json& v, std::map<std::string, V>& out, Decoder decode, std::string_view go_type) {
  if (v.is_null()) return {};
  if (!v.is_object()) return ContainerMismatch(v, go_type);
  for (auto it = v.begin(); it != v.end(); ++it) {
    V value{};
    if (auto s = decode(it.value(), value, go_type); !s) return s;
    out[it.key()] = value;
  }
  return {};
}

}  // namespace veltrane::common
