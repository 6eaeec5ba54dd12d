/*
 * Checks a decoded record argument against the generated field table and the bounds below, and
 * separately scans a call's raw JSON text for half surrogate pairs. `Check` walks a value
 * recursively with one shared `Path`: a step is pushed before a key or item is entered and popped
 * once that value has passed. The first failure ends the walk and carries its own copy of the
 * path. `FieldWords` turns such a path into the wording that precedes the complaint, whether it
 * came from the walk or from the scan.
 */
#include "app/argument_check.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "app/method_params.gen.h"
#include "common/ascii.h"
#include "common/value_format.h"
#include "service/compare/setting_ranges.h"

namespace veltrane::app {
namespace {

using Path = std::vector<std::variant<std::string, std::size_t>>;

// What is wrong at `path`: "应为整数，收到文本".
struct Mismatch {
  Path path;
  std::string words;
};

// Fields held to more than their kind: the numbers the command line's options are held to, and
// fields no call can do without (a missing pair index would answer the first pair).
struct FieldBound {
  std::string_view record, key;
  // `std::monostate` stands for no range, as in the rows that only make a field required.
  std::variant<std::monostate, common::IntRange, common::FloatRange> range;
  bool required = false;
};

// `BoundOf` compares names exactly, so a range row takes effect only when both names are spelled
// as in the generated table.
constexpr FieldBound kFieldBounds[] = {
    {"SystemConfigDTO", "defaultSimilarityThreshold", service::kShareRange},
    {"SystemConfigDTO", "defaultMinMatchWords", service::kMinWordsRange},
    {"SystemConfigDTO", "ngramSize", service::kNGramRange},
    {"ComparisonConfigDTO", "paragraphThreshold", service::kPercentRange},
    {"ComparisonConfigDTO", "wordThreshold", service::kMinWordsRange},
    {"ComparisonConfigDTO", "similarityThreshold", service::kShareRange},
    {"ComparisonConfigDTO", "imageSimilarityThreshold", service::kShareRange},
    {"GetTextMatchesRequest", "comparisonIndex", {}, true},
    {"GetComparisonDetailRequest", "comparisonIndex", {}, true},
    {"GetImageMatchesRequest", "comparisonIndex", {}, true},
    {"DualDocumentPreviewRequest", "comparisonIndex", {}, true},
    {"DocumentPreviewRequest", "comparisonIndex", {}, true},
};

const FieldBound* BoundOf(std::string_view record, std::string_view key) {
  for (const FieldBound& b : kFieldBounds) {
    if (b.record == record && b.key == key) return &b;
  }
  return nullptr;
}

// A record is known only through its fields: a type without a row in `kRecordFields` counts as no
// record.
bool IsRecord(std::string_view type) {
  for (const RecordField& f : kRecordFields) {
    if (f.record == type) return true;
  }
  return false;
}

// Two passes let an exact spelling win over a field that differs only in case and stands earlier
// in the table. With no exact match, "NgramSize" still finds "ngramSize".
const RecordField* FieldOf(std::string_view record, std::string_view key) {
  for (const RecordField& f : kRecordFields) {
    if (f.record == record && f.key == key) return &f;
  }
  for (const RecordField& f : kRecordFields) {
    if (f.record == record && common::EqualFoldAscii(f.key, key)) return &f;
  }
  return nullptr;
}

std::string ExpectedWords(std::string_view type) {
  if (type == "string") return "文本";
  if (type == "bool") return "布尔值";
  if (type == "int") return "整数";
  if (type == "float") return "数字";
  if (type == "string[]") return "文本列表";
  if (type == "map<bool>") return "对象（值为布尔值）";
  if (type == "map<float>") return "对象（值为数字）";
  // Must follow the "string[]" test, which has wording of its own. The last two characters, "[]",
  // are cut off to leave the record's name.
  if (type.ends_with("[]")) return fmt::format("列表（{} 对象）", type.substr(0, type.size() - 2));
  return fmt::format("对象（{}）", type);
}

// Whether a scalar fits as its decoder reads it; null always does.
bool ScalarFits(const Json& v, std::string_view type) {
  if (v.is_null()) return true;
  if (type == "string") return v.is_string();
  if (type == "bool") return v.is_boolean();
  if (type == "int") {
    // A parsed non-negative integer is held as unsigned, so it can exceed the signed range:
    // 9223372036854775808 is refused here. A negative one is already held as a signed 64-bit
    // value.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    return v.is_number_integer();
  }
  if (type == "float") return v.is_number() && std::isfinite(v.get<double>());
  return true;
}

// Declared ahead because `CheckItems` and `Check` call each other.
std::optional<Mismatch> Check(const Json& v, std::string_view type, Path& path);

std::optional<Mismatch> Fail(const Json& v, std::string_view type, const Path& path) {
  return Mismatch{path, fmt::format("应为{}，收到{}", ExpectedWords(type), KindWord(v))};
}

// A number of the right kind outside its field's range: "应为 1 到 10000 之间的整数，收到 -1".
std::optional<Mismatch> OutOfRange(const Json& v, const FieldBound& bound, std::string_view type, const Path& path) {
  // `Check` has already accepted the value's kind and null is skipped by the caller, so `get`
  // converts a real number here.
  if (const auto* r = std::get_if<common::IntRange>(&bound.range)) {
    if (r->Holds(v.get<std::int64_t>())) return std::nullopt;
    return Mismatch{path, fmt::format("应为 {} 到 {} 之间的{}，收到 {}", r->min, r->max, ExpectedWords(type), v.dump())};
  }
  if (const auto* r = std::get_if<common::FloatRange>(&bound.range)) {
    if (r->Holds(v.get<double>())) return std::nullopt;
    return Mismatch{path, fmt::format("应为 {} 到 {} 之间的{}，收到 {}", common::FormatFloat(r->min),
                                      common::FormatFloat(r->max), ExpectedWords(type), v.dump())};
  }
  return std::nullopt;
}

// The first field of `record` that must be given and is not (absent or null) in `v`, an object
// or null.
std::optional<Mismatch> MissingField(const Json& v, std::string_view record, Path& path) {
  for (const FieldBound& b : kFieldBounds) {
    if (b.record != record || !b.required) continue;
    bool given = false;
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Keys are resolved as `Check` resolves them, so a required field given in another letter
        // case counts as given.
        const RecordField* f = FieldOf(record, it.key());
        // When several keys name the same field, the last one in iteration order decides, and a
        // null there counts as not given.
        if (f != nullptr && f->key == b.key) given = !it.value().is_null();
      }
    }
    if (given) continue;
    const RecordField* f = FieldOf(record, b.key);
    path.emplace_back(std::string(b.key));
    // "int" is the fallback for the wording when the generated table has no such field.
    return Mismatch{path, fmt::format("不能省略，应为{}", ExpectedWords(f ? f->type : "int"))};
  }
  return std::nullopt;
}

// `type` is the whole list type, used to word a value that is no list; `item` is what each element
// is checked against.
std::optional<Mismatch> CheckItems(const Json& v, std::string_view type, std::string_view item, Path& path) {
  if (!v.is_array()) return Fail(v, type, path);
  for (std::size_t k = 0; k < v.size(); ++k) {
    path.emplace_back(k);
    if (auto m = Check(v[k], item, path)) return m;
    path.pop_back();
  }
  return std::nullopt;
}

std::optional<Mismatch> Check(const Json& v, std::string_view type, Path& path) {
  // Null passes for every type except a record with required fields, which a null cannot supply.
  if (v.is_null()) return IsRecord(type) ? MissingField(v, type, path) : std::nullopt;
  if (type == "string[]") return CheckItems(v, type, "string", path);
  if (type.starts_with("map<")) {
    if (!v.is_object()) return Fail(v, type, path);
    // Cuts the value type out of the brackets: "map<bool>" has 9 characters, so 4 are taken from
    // position 4, giving "bool".
    const std::string_view value = type.substr(4, type.size() - 5);
    for (auto it = v.begin(); it != v.end(); ++it) {
      path.emplace_back(it.key());
      if (auto m = Check(it.value(), value, path)) return m;
      path.pop_back();
    }
    return std::nullopt;
  }
  if (type.ends_with("[]")) return CheckItems(v, type, type.substr(0, type.size() - 2), path);
  if (IsRecord(type)) {
    if (!v.is_object()) return Fail(v, type, path);
    // As the decoder reads a record: every key that names a field is read, unknown keys are not.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const RecordField* f = FieldOf(type, it.key());
      if (f == nullptr) continue;
      // The path takes the manifest's spelling, not the one the page sent.
      path.emplace_back(std::string(f->key));
      if (auto m = Check(it.value(), f->type, path)) return m;
      // Null is skipped because reading a number from it would throw; if the field is required,
      // `MissingField` reports it afterwards.
      if (const FieldBound* b = BoundOf(type, f->key); b && !it.value().is_null()) {
        if (auto m = OutOfRange(it.value(), *b, f->type, path)) return m;
      }
      path.pop_back();
    }
    // Comes last, so a wrong value in a given field is reported ahead of an absent one.
    return MissingField(v, type, path);
  }
  if (!ScalarFits(v, type)) return Fail(v, type, path);
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `at` (the backslash), or -1.
int EscapedUnit(std::string_view text, std::size_t at) {
  // The length is tested before any character is read, so a caller may pass a position beyond the
  // end, as the look-ahead for a second half does.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = HexDigit(text[k]);
    if (d < 0) return -1;
    // Four digits build the unit from the left: D83D gives 13, 216, 3459 and then 55357.
    unit = unit * 16 + d;
  }
  return unit;
}

}  // namespace

// Whole and fractional numbers share one word, so 1.5 sent for an integer reads "应为整数，收到数字".
std::string_view KindWord(const Json& v) {
  if (v.is_string()) return "文本";
  if (v.is_boolean()) return "布尔值";
  if (v.is_number()) return "数字";
  if (v.is_array()) return "列表";
  if (v.is_object()) return "对象";
  return "空值";
}

std::optional<std::string> RecordFieldMismatch(const Json& value, std::string_view record) {
  if (!IsRecord(record)) return std::nullopt;
  Path path;
  auto m = Check(value, record, path);
  if (!m) return std::nullopt;
  // The argument number is a filler: `FieldWords` reads only the path.
  return FieldWords({.argument = 0, .path = m->path}) + m->words;
}

// For the path "filters", 0, "pattern" the key is written inside the open bracket, the position
// closes it and adds "第 1 项", and the next key opens a new one with "的「". Keys that follow each
// other directly are joined by a dot.
std::string FieldWords(const ArgumentPlace& place) {
  if (place.path.empty()) return "";
  std::string out = "的字段「";
  bool open = true;   // inside 「」
  bool first = true;  // nothing written inside them yet
  for (const auto& step : place.path) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (!open) out += "的「";
      else if (!first) out += ".";
      out += *key;
      open = true;
      first = false;
    } else {
      if (open) out += "」";
      out += fmt::format("第 {} 项", std::get<std::size_t>(step) + 1);
      open = false;
      first = true;
    }
  }
  if (open) out += "」";
  return out;
}

std::optional<ArgumentPlace> PlaceOfLoneSurrogate(std::string_view text) {
  // The containers open at the place reached: for an object the key last read, for a list the
  // position; the outermost list is the arguments'.
  struct Open {
    bool object = false;
    std::size_t index = 0;
    std::string key;
    bool at_key = false;
  };
  std::vector<Open> open;
  const auto place = [&](bool in_key) {
    ArgumentPlace p;
    if (open.empty()) return p;
    // Depth 0 is the argument list itself, so its position is the argument's number and the path
    // starts one level deeper.
    p.argument = open.front().index;
    for (std::size_t d = 1; d < open.size(); ++d) {
      const Open& o = open[d];
      // A key that cannot be read stands for the object holding it.
      if (o.object && in_key && d + 1 == open.size()) break;
      if (o.object) p.path.emplace_back(o.key);
      else p.path.emplace_back(o.index);
    }
    return p;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const bool is_key = !open.empty() && open.back().object && open.back().at_key;
      const std::size_t start = i + 1;
      // The whole string is consumed here, so brackets, commas and colons inside a text do not
      // count as structure.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') continue;
        const int unit = EscapedUnit(text, i);
        // A pair is a high half, D800 to DBFF, followed at once by an escaped low half, DC00 to
        // DFFF. A half of either kind standing otherwise is reported.
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && EscapedUnit(text, i + 6) >= 0xDC00 &&
                          EscapedUnit(text, i + 6) <= 0xDFFF;
        if (unit >= 0xD800 && unit <= 0xDFFF && !pair) return place(is_key);
        // Moves to the last character of the escape, and the loop adds one more: 12 characters for
        // a pair, 6 for a single unit, 2 for a short escape. An escaped quote therefore does not
        // end the string.
        i += pair ? 11 : unit >= 0 ? 5 : 1;
      }
      // The key is kept as written in the JSON, with its escapes undecoded.
      if (is_key) open.back().key = std::string(text.substr(start, i - start));
      continue;
    }
    if (c == '[' || c == '{') {
      open.push_back({.object = c == '{', .index = 0, .key = {}, .at_key = c == '{'});
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty()) {
      ++open.back().index;
      // After a comma an object expects a key again, while a list goes on with values; the colon
      // below ends the key's turn.
      open.back().at_key = open.back().object;
    } else if (c == ':' && !open.empty()) {
      open.back().at_key = false;
    }
  }
  return std::nullopt;
}

}  // namespace veltrane::app
