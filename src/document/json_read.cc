#include "storage/json_read.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/json_error.h"

namespace veltrane::storage {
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
    if (at >= text.size() || (only_space_after && e.id == 101)) {
      return common::Fail("unexpected end of JSON input");
    }
    const char c = text[at];
    if (static_cast<unsigned char>(c) < 0x20) {
      return common::Fail(fmt::format("invalid character '\\x{:02x}' looking for beginning of value",
                                      static_cast<unsigned char>(c)));
    }
    return common::Fail(fmt::format("invalid character '{}' looking for beginning of value", c));
  }
}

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

}  // namespace veltrane::storage
