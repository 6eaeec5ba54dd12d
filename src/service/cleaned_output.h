// Where a cleaned copy of a file goes, for the command line and the desktop alike.
#pragma once

#include <cstdint>
#include <string>

namespace veltrane::service {

// `input` itself when overwriting; otherwise <folder>/<stem>_cleaned<ext>, or
// <stem>_cleaned(n)<ext> for the first n with nothing at that path (a dangling link counts,
// so the cleaner never writes through one). The folder is `outputDir`, or the input's folder
// when it is empty; the extension runs from the last "." of the name after the last "/" or "\".
std::string CleanedOutputPath(const std::string& input, const std::string& outputDir, bool overwrite = false);
// The n-th name CleanedOutputPath tries: <stem>_cleaned<ext> for 0, <stem>_cleaned(n)<ext> after.
std::string CleanedOutputCandidate(const std::string& input, const std::string& outputDir, std::int64_t n);

}  // namespace veltrane::service
