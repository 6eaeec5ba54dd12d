// The JSON object of a Metadata, written the same in the project file and the document record,
// and read back under the rules of the one or the other.
#pragma once

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json_writer.h"
#include "document/json_read.h"
#include "document/model.h"

namespace veltrane::document {

// The 28 fields in declaration order; escaping is the writer's own setting.
void WriteMetadata(common::JsonWriter& w, const Metadata& m);

// Under the record's rules or the project file's (see ReadRules).
common::Result<Metadata> ReadMetadata(const nlohmann::json& object, ReadRules rules);

}  // namespace veltrane::document
