#include "service/property_removal.h"

#include "service/cleaned_output.h"

namespace veltrane::service {

std::vector<StrippedFile> StripFiles(const std::vector<std::string>& files, const std::string& outputDir,
                                     bool overwrite, const parser::strip::StripOptions& options) {
  std::vector<StrippedFile> out;
  out.reserve(files.size());
  for (const std::string& file : files) {
    out.push_back({file, parser::strip::StripFile(file, CleanedOutputPath(file, outputDir, overwrite), options)});
  }
  return out;
}

}  // namespace veltrane::service
