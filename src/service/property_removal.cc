#include "service/property_removal.h"

#include "common/file_util.h"
#include "service/cleaned_output.h"

namespace veltrane::service {
namespace {

// The first free cleaned name, claimed as the copy is put there: another removal writing into
// the same folder at the same time may take a name between the look and the write, and then
// the next free one is tried.
common::Result<parser::strip::StripResultItem> StripToFreeName(const std::string& file, const std::string& outputDir,
                                                               const parser::strip::StripOptions& options) {
  for (std::int64_t n = 0;; ++n) {
    const std::string candidate = CleanedOutputCandidate(file, outputDir, n);
    if (common::PathExists(candidate)) continue;
    auto item = parser::strip::StripFile(file, candidate, options, parser::strip::ExistingOutput::kKeep);
    if (item || item.error().code() != common::ErrorCode::kAlreadyExists) return item;
  }
}

}  // namespace

std::vector<StrippedFile> StripFiles(common::Env& env, const std::vector<std::string>& files,
                                     const std::string& outputDir, bool overwrite,
                                     const parser::strip::StripOptions& options, MissingFiles missing) {
  std::vector<StrippedFile> out;
  out.reserve(files.size());
  for (const std::string& file : files) {
    std::int64_t size = 0;
    if (missing == MissingFiles::kSkip) {
      auto st = env.Stat(file);
      if (!st) {
        out.push_back({file, true, 0, std::unexpected(st.error())});
        continue;
      }
      size = st->size;
    }
    out.push_back({file, false, size,
                   overwrite ? parser::strip::StripFile(file, file, options) : StripToFreeName(file, outputDir, options)});
  }
  return out;
}

}  // namespace veltrane::service
