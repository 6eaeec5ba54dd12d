// Reading stored JSON the way the files were always read: keys match without regard to
// letter case (an exact match first), unknown keys are ignored, and parse failures carry the
// texts the stored-data diagnostics show ("unexpected end of JSON input").
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace veltrane::storage {

common::Result<nlohmann::json> ParseJson(std::string_view text);

// The member of `object` named `key`, an exact match preferred over a case-folded one.
const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key);

// "json: cannot unmarshal <kind> into field <where> of type <type>".
common::Error TypeError(const nlohmann::json& value, std::string_view where, std::string_view type);

}  // namespace veltrane::storage
