/*
 * Converts document metadata and project settings to and from the JSON text kept in the database.
 * Decoding goes through one shared step that parses the text and checks its outermost value, and
 * only then are fields read into a structure. Failures are returned as errors, and no partly
 * filled structure reaches the caller.
 */
#include "storage/record_json.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/value_format.h"
#include "common/json_error.h"
#include "common/json_writer.h"
#include "document/metadata_json.h"
#include "document/json_read.h"

namespace veltrane::storage {
namespace {

using common::Result;
using common::Status;
using document::FieldReader;
using document::ParseJson;
using nlohmann::json;

// A top-level null passes like an object and leaves the fields unset. Other values are refused by
// kind: "[1]" is reported as "array", and what is no array, string or boolean must be a number.
Result<json> ParseObject(std::string_view text, std::string_view type) {
  auto parsed = ParseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object() && !parsed->is_null()) {
    return common::Fail(common::UnmarshalErrorText(
        parsed->is_array() ? "array" : parsed->is_string() ? "string" : parsed->is_boolean() ? "bool" : "number",
        fmt::format("value of type {}", type)));
  }
  return parsed;
}

}  // namespace

std::string EncodeMetadata(const document::Metadata& m) {
  common::JsonWriter w({.escape_html = true});
  document::WriteMetadata(w, m);
  return w.Take();
}

Result<document::Metadata> DecodeMetadata(std::string_view text) {
  auto object = ParseObject(text, "document.Metadata");
  if (!object) return std::unexpected(object.error());
  return document::ReadMetadata(*object, document::ReadRules::kRecord);
}

Result<std::string> EncodeProjectConfig(const document::ProjectConfig& c) {
  if (!std::isfinite(c.SimilarityThreshold)) {
    return common::Fail(fmt::format("json: unsupported value: {}", common::FormatFloat(c.SimilarityThreshold)));
  }
  common::JsonWriter w({.escape_html = true});
  w.BeginObject();
  w.Field("text_check_enabled", c.TextCheckEnabled);
  w.Field("image_check_enabled", c.ImageCheckEnabled);
  w.Field("similarity_threshold", c.SimilarityThreshold);
  w.Field("ngram_size", c.NgramSize);
  w.EndObject();
  return w.Take();
}

Result<document::ProjectConfig> DecodeProjectConfig(std::string_view text) {
  auto object = ParseObject(text, "document.ProjectConfig");
  if (!object) return std::unexpected(object.error());
  // The zeros are written out so that an absent key does not take a default of the structure:
  // {"ngram_size":3} gives both checks off, threshold 0 and size 3.
  document::ProjectConfig c{.TextCheckEnabled = false, .ImageCheckEnabled = false, .SimilarityThreshold = 0, .NgramSize = 0};
  FieldReader r(*object, "ProjectConfig");
  r.Bool("text_check_enabled", c.TextCheckEnabled);
  r.Bool("image_check_enabled", c.ImageCheckEnabled);
  r.Float("similarity_threshold", c.SimilarityThreshold);
  r.Int("ngram_size", c.NgramSize);
  // The field calls above report nothing themselves; a mismatch surfaces only here, so this has to
  // follow the last read.
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return c;
}

}  // namespace veltrane::storage
