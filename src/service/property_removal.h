// Removal of identifying properties from a list of files: each cleaned copy goes where
// `CleanedOutputPath` puts it, or over the file itself when overwriting.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "parser/strip/strip.h"

namespace veltrane::service {

struct StrippedFile {
  std::string file;
  common::Result<parser::strip::StripResultItem> item;
};

// One outcome per file, in the order given; one file failing does not stop the others.
std::vector<StrippedFile> StripFiles(const std::vector<std::string>& files, const std::string& outputDir,
                                     bool overwrite, const parser::strip::StripOptions& options);

}  // namespace veltrane::service
