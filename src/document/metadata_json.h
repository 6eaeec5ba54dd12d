// The JSON object of a Metadata, written the same in the project file and the document record.
#pragma once

#include "common/json_writer.h"
#include "document/model.h"

namespace veltrane::document {

// The 28 fields in declaration order; escaping is the writer's own setting.
void WriteMetadata(common::JsonWriter& w, const Metadata& m);

}  // namespace veltrane::document
