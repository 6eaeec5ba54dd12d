#include "storage/record_json.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/value_format.h"
#include "common/json_error.h"
#include "common/json_writer.h"
#include "document/metadata_json.h"
#include "storage/json_read.h"

namespace veltrane::storage {
namespace {

using common::Error;
using common::Result;
using common::Status;
using nlohmann::json;

// Reads one member; every reader leaves its field alone for a missing key or null, and
// remembers the first mismatch while the others are still read.
class FieldReader {
 public:
  FieldReader(const json& object, std::string_view type) : object_(object), type_(type) {}

  void Str(std::string_view key, std::string& out) {
    if (const json* v = Get(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        Mismatch(*v, key, "string");
      }
    }
  }
  void Int(std::string_view key, std::int64_t& out) {
    if (const json* v = Get(key)) {
      const bool too_large = v->is_number_unsigned() &&
                             v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX);
      if (v->is_number_integer() && !too_large) {
        out = v->get<std::int64_t>();
      } else {
        Mismatch(*v, key, "int64");
      }
    }
  }
  void Bool(std::string_view key, bool& out) {
    if (const json* v = Get(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        Mismatch(*v, key, "bool");
      }
    }
  }
  void Float(std::string_view key, double& out) {
    if (const json* v = Get(key)) {
      if (v->is_number()) {
        out = v->get<double>();
      } else {
        Mismatch(*v, key, "float64");
      }
    }
  }
  void TimeField(std::string_view key, common::Time& out) {
    if (const json* v = Get(key)) {
      if (!v->is_string()) {
        Mismatch(*v, key, "time.Time");
        return;
      }
      auto t = common::ParseRFC3339(v->get<std::string>());
      if (t) {
        out = *t;
      } else if (!first_) {
        first_ = Error(fmt::format("parsing time \"{}\": {}", v->get<std::string>(), t.error().message()));
      }
    }
  }
  void StrMap(std::string_view key, std::optional<std::map<std::string, std::string>>& out) {
    if (const json* v = Get(key)) {
      if (!v->is_object()) {
        Mismatch(*v, key, "map[string]string");
        return;
      }
      std::map<std::string, std::string> m;
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it.value().is_string()) {
          Mismatch(it.value(), key, "string");
          continue;
        }
        m[it.key()] = it.value().get<std::string>();
      }
      out = std::move(m);
    }
  }
  void StrList(std::string_view key, std::optional<std::vector<std::string>>& out) {
    if (const json* v = Get(key)) {
      if (!v->is_array()) {
        Mismatch(*v, key, "[]string");
        return;
      }
      std::vector<std::string> list;
      for (const json& item : *v) {
        if (item.is_string()) {
          list.push_back(item.get<std::string>());
        } else {
          Mismatch(item, key, "string");
          list.emplace_back();
        }
      }
      out = std::move(list);
    }
  }

  Status Done() const {
    if (first_) return std::unexpected(*first_);
    return {};
  }

 private:
  const json* Get(std::string_view key) const {
    const json* v = FindKey(object_, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
  void Mismatch(const json& v, std::string_view key, std::string_view type) {
    if (!first_) first_ = TypeError(v, fmt::format("{}.{}", type_, key), type);
  }

  const json& object_;
  std::string type_;
  std::optional<Error> first_;
};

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
  document::Metadata m;
  FieldReader r(*object, "Metadata");
  r.Str("Title", m.Title);
  r.Str("Author", m.Author);
  r.Str("Creator", m.Creator);
  r.Str("Producer", m.Producer);
  r.TimeField("CreateTime", m.CreateTime);
  r.TimeField("ModifyTime", m.ModifyTime);
  r.Str("LastModifiedBy", m.LastModifiedBy);
  r.Str("Application", m.Application);
  r.Str("AppVersion", m.AppVersion);
  r.Str("Company", m.Company);
  r.Str("Template", m.Template);
  r.Str("Revision", m.Revision);
  r.Int("TotalTime", m.TotalTime);
  r.StrMap("CustomProps", m.CustomProps);
  r.Str("Subject", m.Subject);
  r.Str("Keywords", m.Keywords);
  r.Str("Description", m.Description);
  r.Str("Manager", m.Manager);
  r.Str("RsidRoot", m.RsidRoot);
  r.StrList("Rsids", m.Rsids);
  r.Int("WordCount", m.WordCount);
  r.Int("PageCount", m.PageCount);
  r.Int("ImageCount", m.ImageCount);
  r.Int("CharCountNoSpace", m.CharCountNoSpace);
  r.Int("CharCountWithSpace", m.CharCountWithSpace);
  r.Int("ParagraphCount", m.ParagraphCount);
  r.Int("NonChineseWords", m.NonChineseWords);
  r.Int("ChineseChars", m.ChineseChars);
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return m;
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
  document::ProjectConfig c{.TextCheckEnabled = false, .ImageCheckEnabled = false, .SimilarityThreshold = 0, .NgramSize = 0};
  FieldReader r(*object, "ProjectConfig");
  r.Bool("text_check_enabled", c.TextCheckEnabled);
  r.Bool("image_check_enabled", c.ImageCheckEnabled);
  r.Float("similarity_threshold", c.SimilarityThreshold);
  r.Int("ngram_size", c.NgramSize);
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return c;
}

}  // namespace veltrane::storage
