/*
 * Parses stored JSON and moves its members into typed fields under one of two rule sets. Each
 * FieldReader call fetches its member through Get, which hides missing and null values, then
 * either stores it or hands it to Mismatch. Under the record rules the first problem is kept in
 * first_ while reading goes on, so Done has to be asked after the last field. Under the project
 * file rules first_ stays empty and a wrong scalar surfaces as an exception instead.
 */
#include "document/json_read.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/json_error.h"

namespace veltrane::document {
namespace {

std::string_view KindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "null";
  }
}

}  // namespace

common::Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The parser reports the byte after the one that stopped it.
    const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
    bool only_space_after = true;
    for (std::size_t i = at; i < text.size(); ++i) {
      if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') only_space_after = false;
    }
    // Error 101 is the library's syntax error; when only blanks remain from where it stopped, the
    // text counts as cut short too, not as holding a bad character.
    if (at >= text.size() || (only_space_after && e.id == 101)) {
      return common::Fail("unexpected end of JSON input");
    }
    const char c = text[at];
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass
    // for a control character. A newline is reported as '\x0a'.
    if (static_cast<unsigned char>(c) < 0x20) {
      return common::Fail(fmt::format("invalid character '\\x{:02x}' looking for beginning of value",
                                      static_cast<unsigned char>(c)));
    }
    return common::Fail(fmt::format("invalid character '{}' looking for beginning of value", c));
  }
}

// The pointer leads into `object` and lives no longer than it. Without an exact match, the first
// key in the object's order that matches case-insensitively wins.
const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (common::EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

common::Error TypeError(const nlohmann::json& value, std::string_view where, std::string_view type) {
  return common::Error(common::UnmarshalErrorText(KindName(value), fmt::format("field {} of type {}", where, type)));
}

// The object is held by reference and must outlive the reader.
FieldReader::FieldReader(const nlohmann::json& object, std::string_view type, ReadRules rules)
    : object_(object), type_(type), record_(rules == ReadRules::kRecord) {}

void FieldReader::Str(std::string_view key, std::string& out) {
  if (const nlohmann::json* v = Get(key)) {
    if (!record_ || v->is_string()) {
      out = v->get<std::string>();
    } else {
      Mismatch(*v, key, "string");
    }
  }
}

void FieldReader::Int(std::string_view key, std::int64_t& out) {
  if (const nlohmann::json* v = Get(key)) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in the
    // conversion, so a record reports it. The separate test is needed because is_number_integer is
    // true for unsigned values too. A float such as 1.0 is also a mismatch in a record.
    const bool too_large =
        v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX);
    if (!record_ || (v->is_number_integer() && !too_large)) {
      out = v->get<std::int64_t>();
    } else {
      Mismatch(*v, key, "int64");
    }
  }
}

void FieldReader::Bool(std::string_view key, bool& out) {
  if (const nlohmann::json* v = Get(key)) {
    if (!record_ || v->is_boolean()) {
      out = v->get<bool>();
    } else {
      Mismatch(*v, key, "bool");
    }
  }
}

void FieldReader::Float(std::string_view key, double& out) {
  if (const nlohmann::json* v = Get(key)) {
    // Integers count as well, so a stored 3 is read as 3.0.
    if (!record_ || v->is_number()) {
      out = v->get<double>();
    } else {
      Mismatch(*v, key, "float64");
    }
  }
}

void FieldReader::Time(std::string_view key, common::Time& out) {
  if (const nlohmann::json* v = Get(key)) {
    if (!v->is_string()) {
      Mismatch(*v, key, "time.Time");
      return;
    }
    auto t = common::ParseRFC3339(v->get<std::string>());
    if (t) {
      // The field changes only when the text parses; otherwise it keeps its earlier value under
      // both rule sets.
      out = *t;
    } else if (record_ && !first_) {
      first_ = common::Error(fmt::format("parsing time \"{}\": {}", v->get<std::string>(), t.error().message()));
    }
  }
}

void FieldReader::StrMap(std::string_view key, std::optional<std::map<std::string, std::string>>& out) {
  if (const nlohmann::json* v = Get(key)) {
    if (!v->is_object()) {
      Mismatch(*v, key, "map[string]string");
      return;
    }
    if (!record_) {
      out = v->get<std::map<std::string, std::string>>();
      return;
    }
    std::map<std::string, std::string> m;
    for (auto it = v->begin(); it != v->end(); ++it) {
      // A bad member is left out and the rest are kept: {"a":"x","b":1} yields only "a", plus the
      // error for the number.
      if (!it.value().is_string()) {
        Mismatch(it.value(), key, "string");
        continue;
      }
      m[it.key()] = it.value().get<std::string>();
    }
    out = std::move(m);
  }
}

void FieldReader::StrList(std::string_view key, std::optional<std::vector<std::string>>& out) {
  if (const nlohmann::json* v = Get(key)) {
    if (!v->is_array()) {
      Mismatch(*v, key, "[]string");
      return;
    }
    if (!record_) {
      out = v->get<std::vector<std::string>>();
      return;
    }
    std::vector<std::string> list;
    for (const nlohmann::json& item : *v) {
      if (item.is_string()) {
        list.push_back(item.get<std::string>());
      } else {
        Mismatch(item, key, "string");
        // An empty string holds the place of a bad item, so ["a",1,"c"] becomes "a", "", "c" and
        // later items keep their index.
        list.emplace_back();
      }
    }
    out = std::move(list);
  }
}

// Under the project file rules this succeeds whatever was read, since nothing sets first_ there.
common::Status FieldReader::Done() const {
  if (first_) return std::unexpected(*first_);
  return {};
}

const nlohmann::json* FieldReader::Get(std::string_view key) const {
  const nlohmann::json* v = nullptr;
  if (record_) {
    v = FindKey(object_, key);
  } else if (object_.is_object()) {
    if (auto it = object_.find(std::string(key)); it != object_.end()) v = &*it;
  }
  return v == nullptr || v->is_null() ? nullptr : v;
}

// The project file passes over the values that reach here; a record keeps the first.
void FieldReader::Mismatch(const nlohmann::json& v, std::string_view key, std::string_view type) {
  if (record_ && !first_) first_ = TypeError(v, fmt::format("{}.{}", type_, key), type);
}

}  // namespace veltrane::document
