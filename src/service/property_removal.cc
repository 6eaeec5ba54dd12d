#include "service/property_removal.h"

#include "common/file_util.h"
#include "service/cleaned_output.h"

namespace veltrane::service {

std::vector<StrippedFile> StripFiles(const std::vector<std::string>& files, const std::string& outputDir,
                                     bool overwrite, const parser::strip::StripOptions& options,
                                     MissingFiles missing) {
  std::vector<StrippedFile> out;
  out.reserve(files.size());
  for (const std::string& file : files) {
    std::int64_t size = 0;
    if (missing == MissingFiles::kSkip) {
      auto st = common::Stat(file);
      if (!st) {
        out.push_back({file, true, 0, std::unexpected(st.error())});
        continue;
      }
      size = st->size;
    }
    out.push_back({file, false, size,
                   parser::strip::StripFile(file, CleanedOutputPath(file, outputDir, overwrite), options)});
  }
  return out;
}

}  // namespace veltrane::service
