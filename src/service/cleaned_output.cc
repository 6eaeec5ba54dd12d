#include "service/cleaned_output.h"

#include <cstdint>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"

namespace veltrane::service {

std::string CleanedOutputPath(const std::string& input, const std::string& outputDir, bool overwrite) {
  if (overwrite) return input;
  const std::string folder = outputDir.empty() ? common::filepath::Dir(input) : outputDir;
  const std::size_t cut = input.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? input : input.substr(cut + 1);
  const std::size_t dot = last.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  const std::string stem = last.substr(0, last.size() - ext.size());
  std::string candidate = common::filepath::Join({folder, stem + "_cleaned" + ext});
  for (std::int64_t n = 1; common::PathExists(candidate); ++n) {
    candidate = common::filepath::Join({folder, fmt::format("{}_cleaned({}){}", stem, n, ext)});
  }
  return candidate;
}

}  // namespace veltrane::service
