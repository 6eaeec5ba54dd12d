// The one JSON writer of the program: fields in the order the caller writes them, shortest
// float forms, control bytes and invalid UTF-8 escaped, optional HTML escaping, and an indented
// layout with one entry per line and empty containers written as "{}" and "[]".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace veltrane::common {

struct JsonOptions {
  bool escape_html = false;  // "<", ">", "&" as \u003c, \u003e, \u0026
  int indent = 0;            // spaces per level; 0 writes the compact form
};

// Appends `s` as a quoted JSON string: \" \\ \n \r \t, other control characters as \u00XX,
// U+2028 and U+2029 always escaped, each invalid UTF-8 byte as \ufffd.
void AppendJsonString(std::string& out, std::string_view s, bool escape_html = false);

class JsonWriter {
 public:
  // Takes the text a chunk at a time.
  using Sink = std::function<void(std::string_view)>;

  explicit JsonWriter(JsonOptions options = {}) : options_(options) {}
  // A writer that hands its text to `sink` whenever about `chunk` bytes have gathered and the
  // rest at Flush(), so that a large value is never held whole.
  JsonWriter(JsonOptions options, Sink sink, std::size_t chunk = std::size_t{64} << 10)
      : options_(options), sink_(std::move(sink)), chunk_(chunk) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view v);
  JsonWriter& Int(std::int64_t v);
  JsonWriter& Uint(std::uint64_t v);
  JsonWriter& Double(double v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  JsonWriter& Bytes(std::span<const std::uint8_t> v);  // standard padded base64
  JsonWriter& TimeValue(const Time& t);                // RFC 3339 with nanoseconds
  // An already encoded JSON value, written as it stands.
  JsonWriter& Raw(std::string_view json);

  // Shorthands for one field of an object.
  JsonWriter& Field(std::string_view key, std::string_view v) { return Key(key).String(v); }
  JsonWriter& Field(std::string_view key, const char* v) { return Key(key).String(v); }
  JsonWriter& Field(std::string_view key, const std::string& v) { return Key(key).String(v); }
  JsonWriter& Field(std::string_view key, bool v) { return Key(key).Bool(v); }
  JsonWriter& Field(std::string_view key, double v) { return Key(key).Double(v); }
  JsonWriter& Field(std::string_view key, std::int64_t v) { return Key(key).Int(v); }
  JsonWriter& Field(std::string_view key, int v) { return Key(key).Int(v); }
  JsonWriter& Field(std::string_view key, const Time& v) { return Key(key).TimeValue(v); }

  // A list of strings: null when absent, [] when empty.
  JsonWriter& StringList(const std::optional<std::vector<std::string>>& v);
  // A list of strings where an empty one stands for none: null when empty.
  JsonWriter& StringListOrNull(const std::vector<std::string>& v);
  // A map of strings with keys in byte order: null when absent.
  JsonWriter& StringMap(const std::optional<std::map<std::string, std::string>>& v);

  // Room for a result of about this many bytes, so a large one is not copied while it grows.
  void Reserve(std::size_t bytes) { out_.reserve(bytes); }

  // Hands what has gathered to the sink.
  void Flush();

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void Newline();

  struct Level {
    bool has_items = false;
  };
  JsonOptions options_;
  Sink sink_;
  std::size_t chunk_ = 0;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

std::string Base64Encode(std::span<const std::uint8_t> data);
// The reverse, for readers of what Bytes wrote: strict standard base64 with padding; newlines
// are skipped, anything else is an error "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace veltrane::common
