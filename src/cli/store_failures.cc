/*
 * Folds the files an import could not store into a single error status, so the command fails once
 * with all of them named.
 */
#include "cli/store_failures.h"

#include <fmt/format.h>

namespace veltrane::cli {

common::Status StoreFailures(const std::vector<StoreFailure>& failures) {
  if (failures.empty()) return {};
  std::string names;
  // Only the first entry finds `names` empty, so separators fall between entries and none trails.
  for (const StoreFailure& f : failures) names += fmt::format("{}{}: {}", names.empty() ? "" : "; ", f.name, f.reason);
  return common::Fail(fmt::format("{} 个文件未能导入: {}", failures.size(), names), common::ErrorCode::kNotSaved);
}

}  // namespace veltrane::cli
