// Reading stored JSON: the database's records the way they were always read (keys match
// without regard to letter case, an exact match first; parse failures carry the texts the
// stored-data diagnostics show, "unexpected end of JSON input"), and the project file's looser
// rules where its objects hold the same records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/time.h"

namespace veltrane::document {

common::Result<nlohmann::json> ParseJson(std::string_view text);

// The member of `object` named `key`, an exact match preferred over a case-folded one.
const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key);

// "json: cannot unmarshal <kind> into field <where> of type <type>".
common::Error TypeError(const nlohmann::json& value, std::string_view where, std::string_view type);

// The rules a stored object is read under. In both, unknown keys are ignored and a missing key
// or a null leaves its field as it is.
enum class ReadRules {
  // The database's records: keys found by FindKey; a value of another kind, a time included,
  // is the error (the first one, worded as TypeError words it) while the other fields are
  // still read.
  kRecord,
  // The project file: keys match as written; a time that is no RFC 3339 text, and a map or
  // list of another kind, are passed over; any other value of another kind throws nlohmann's
  // type_error, which the project file's reader reports.
  kProjectFile,
};

// Reads the members of one object into fields, one call a member; `type` names the object in
// the record's errors ("<type>.<key>").
class FieldReader {
 public:
  FieldReader(const nlohmann::json& object, std::string_view type, ReadRules rules = ReadRules::kRecord);

  void Str(std::string_view key, std::string& out);
  void Int(std::string_view key, std::int64_t& out);
  void Bool(std::string_view key, bool& out);
  void Float(std::string_view key, double& out);
  void Time(std::string_view key, common::Time& out);
  void StrMap(std::string_view key, std::optional<std::map<std::string, std::string>>& out);
  void StrList(std::string_view key, std::optional<std::vector<std::string>>& out);

  // The record's first mismatch, if any.
  common::Status Done() const;

 private:
  const nlohmann::json* Get(std::string_view key) const;
  void Mismatch(const nlohmann::json& v, std::string_view key, std::string_view type);

  const nlohmann::json& object_;
  std::string type_;
  bool record_;
  std::optional<common::Error> first_;
};

}  // namespace veltrane::document
