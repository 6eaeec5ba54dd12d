// Removal of identifying properties from a list of files: each cleaned copy goes where
// `CleanedOutputPath` puts it, or over the file itself when overwriting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "parser/strip/strip.h"

namespace veltrane::service {

// What StripFiles does with a file it cannot stat.
enum class MissingFiles {
  kTry,   // strips it like any other and reports the stripper's error
  kSkip,  // looks each file up first and does not try one it cannot find
};

struct StrippedFile {
  std::string file;
  // With MissingFiles::kSkip: the file could not be found (`item` holds why) and was not tried.
  bool missing = false;
  // With MissingFiles::kSkip: the size found before stripping.
  std::int64_t sizeBefore = 0;
  common::Result<parser::strip::StripResultItem> item;
};

// One outcome per file, in the order given; one file failing does not stop the others. With
// MissingFiles::kSkip the files are looked up on `env`.
std::vector<StrippedFile> StripFiles(common::Env& env, const std::vector<std::string>& files,
                                     const std::string& outputDir, bool overwrite,
                                     const parser::strip::StripOptions& options,
                                     MissingFiles missing = MissingFiles::kTry);

}  // namespace veltrane::service
