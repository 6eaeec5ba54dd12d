/*
 * Picks the path for a cleaned copy by building numbered candidate names and probing the disk
 * until one is free, without creating anything.
 */
#include "service/cleaned_output.h"

#include <cstdint>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"

namespace veltrane::service {

std::string CleanedOutputCandidate(const std::string& input, const std::string& outputDir, std::int64_t n) {
  const std::string folder = outputDir.empty() ? common::filepath::Dir(input) : outputDir;
  const std::size_t cut = input.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? input : input.substr(cut + 1);
  // A name without a dot gets an empty extension; ".env" splits into an empty stem and ".env",
  // which gives "_cleaned.env".
  const std::size_t dot = last.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  const std::string stem = last.substr(0, last.size() - ext.size());
  if (n == 0) return common::filepath::Join({folder, stem + "_cleaned" + ext});
  return common::filepath::Join({folder, fmt::format("{}_cleaned({}){}", stem, n, ext)});
}

std::string CleanedOutputPath(const std::string& input, const std::string& outputDir, bool overwrite) {
  if (overwrite) return input;
  // With a_cleaned.txt and a_cleaned(1).txt present, n stops at 2.
  std::int64_t n = 0;
  while (common::PathExists(CleanedOutputCandidate(input, outputDir, n))) ++n;
  return CleanedOutputCandidate(input, outputDir, n);
}

}  // namespace veltrane::service
