// The JSON forms of the two record columns: documents.metadata and projects.config.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "document/model.h"
#include "document/project.h"

namespace veltrane::storage {

// The 28 fields in declaration order, HTML characters escaped.
std::string EncodeMetadata(const document::Metadata& m);
// Into a fresh Metadata: keys match without regard to case, unknown keys are ignored,
// missing keys and nulls leave a field empty; a type mismatch is a failure.
common::Result<document::Metadata> DecodeMetadata(std::string_view json);

// Fails only for a threshold that has no JSON form (NaN, infinity).
common::Result<std::string> EncodeProjectConfig(const document::ProjectConfig& c);
// Into a zero ProjectConfig, as Metadata.
common::Result<document::ProjectConfig> DecodeProjectConfig(std::string_view json);

}  // namespace veltrane::storage
