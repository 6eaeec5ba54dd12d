/*
 * Turns outside text into a Json document and then copies its values into typed targets. ParseJson
 * checks size and depth before the parser runs. DecodeRecord matches each key to a FieldDecoder,
 * whose function can use the single-value decoders here. Those check the value before assigning,
 * so a mismatch leaves their target unchanged.
 */
#include "common/json_decode.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/json_error.h"
#include "common/utf8.h"

namespace veltrane::common {
namespace {

// Nesting depth outside strings; the parser recurses, so depth is checked before it runs.
int MaxDepth(std::string_view text, int limit) {
  // Brackets inside strings do not count: [["[["]] has depth 2. Counting stops once the limit is
  // passed, so the result may be less than the full depth.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::unexpected<Error> Mismatch(const Json& v, std::string_view what) {
  return Fail(UnmarshalErrorText(JsonKindName(v), what), ErrorCode::kInvalidArgument);
}

}  // namespace

std::string_view JsonKindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    // Covers the library's remaining types, binary and discarded.
    default: return "value";
  }
}

Status ContainerMismatch(const Json& v, std::string_view go_type) {
  return Fail(UnmarshalErrorText(JsonKindName(v), fmt::format("Go value of type {}", go_type)));
}

Result<Json> ParseJson(std::string_view text, std::size_t max_bytes, int max_depth) {
  if (text.size() > max_bytes) {
    return Fail(fmt::format("JSON 过大: {} 字节，上限 {} 字节", text.size(), max_bytes), ErrorCode::kInvalidArgument);
  }
  if (MaxDepth(text, max_depth) > max_depth) {
    return Fail(fmt::format("JSON 嵌套过深: 超过 {} 层", max_depth), ErrorCode::kInvalidArgument);
  }
  // A byte that is not UTF-8 reads as U+FFFD, as the page's own strings would.
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = ToValidUtf8(text);
    // `text` now views `repaired`, which is therefore declared outside this block to outlive the
    // parse. The size limit applied to the original text; a repaired byte takes three.
    text = repaired;
  }
  try {
    Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true);
    return doc;
  } catch (const std::exception& e) {
    return Fail(fmt::format("JSON 解析失败: {}", e.what()), ErrorCode::kInvalidArgument);
  }
}

Status DecodeString(const Json& v, std::string& out, std::string_view what) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Mismatch(v, what);
  out = v.get_ref<const std::string&>();
  return {};
}

Status DecodeBool(const Json& v, bool& out, std::string_view what) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return Mismatch(v, what);
  out = v.get<bool>();
  return {};
}

Status DecodeInt(const Json& v, std::int64_t& out, std::string_view what) {
  if (v.is_null()) return {};
  // "600.0" and "6e2" are floats: an int takes only an integer literal.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775808 fits the unsigned type but not the signed one, and is refused rather
    // than wrapped to a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Mismatch(v, what);
    out = static_cast<std::int64_t>(u);
    return {};
  }
  // The parser stores negative literals as signed. This test is also true for unsigned values, so
  // the range check above has to come first.
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  return Mismatch(v, what);
}

Status DecodeInt32(const Json& v, int& out, std::string_view what) {
  // Starts from the current value because DecodeInt leaves its target alone on null; the same
  // number is then written back.
  std::int64_t wide = out;
  if (auto s = DecodeInt(v, wide, what); !s) return s;
  // 3000000000 passes DecodeInt but exceeds a 32-bit int.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return Mismatch(v, what);
  out = static_cast<int>(wide);
  return {};
}

Status DecodeFloat(const Json& v, double& out, std::string_view what) {
  if (v.is_null()) return {};
  // Integer literals are accepted too: 3 is read as 3.0.
  if (!v.is_number()) return Mismatch(v, what);
  const double d = v.get<double>();
  if (!std::isfinite(d)) return Mismatch(v, what);
  out = d;
  return {};
}

Status DecodeStringList(const Json& v, std::vector<std::string>& out, std::string_view what) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Mismatch(v, what);
  // Collected apart and moved into `out` at the end, so a bad item leaves the old list whole. A
  // null item leaves `s` empty: ["a", null] gives "a" and "".
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const Json& item : v) {
    std::string s;
    if (auto st = DecodeString(item, s, what); !st) return st;
    items.push_back(std::move(s));
  }
  out = std::move(items);
  return {};
}

Status DecodeRecord(const Json& v, std::string_view type, std::span<const FieldDecoder> fields) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Mismatch(v, fmt::format("value of type {}", type));
  // Fields are decoded in document order straight into their targets. An error stops the loop but
  // does not undo the fields already set, so a caller that needs all or nothing must decode into a
  // copy.
  for (const auto& [key, value] : v.items()) {
    const FieldDecoder* match = nullptr;
    for (const FieldDecoder& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    // Tried only after the exact search finds nothing, so a field spelled exactly like the key
    // wins over an earlier one that differs in case.
    if (match == nullptr) {
      for (const FieldDecoder& f : fields) {
        if (EqualFoldAscii(f.key, key)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;
    // The error shows the key as the field table spells it, not as the input does. The text behind
    // `what` is a temporary that ends with this statement, so a decoder must not keep the view.
    if (auto s = match->decode(value, fmt::format("field {}.{}", type, match->key)); !s) return s;
  }
  return {};
}

}  // namespace veltrane::common
