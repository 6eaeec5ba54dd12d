/*
 * Checks a requested mode and turns a project's stored documents into a comparison task. The steps
 * run in order, read, count, start, and the first that fails is named in the returned failure, so
 * a face can word its own message.
 */
#include "service/compare/start_comparison.h"

#include <fmt/format.h>

namespace veltrane::service {

common::Result<ComparisonMode> CheckModeKnown(std::string_view mode) {
  if (auto known = ParseComparisonMode(mode)) return *known;
  // An empty mode gets its own message, since the general one would quote nothing.
  if (mode.empty()) return common::Fail("比对模式不能为空（支持: 1:1, 1:N, N:N）", common::ErrorCode::kInvalidArgument);
  return common::Fail(fmt::format("不支持的比对模式: {}（支持: 1:1, 1:N, N:N）", mode),
                      common::ErrorCode::kInvalidArgument);
}

std::expected<std::string, ProjectComparisonFailure> StartProjectComparison(CheckService& checks, DocumentService& docs,
                                                                            const std::string& projectID,
                                                                            const ComparisonConfig& config) {
  auto stored = docs.GetDocuments(projectID, "");
  if (!stored) return std::unexpected(ProjectComparisonFailure{ProjectComparisonStep::kReadDocuments, stored.error()});
  // With one stored document the failure carries documentCount 1 and an empty error, as no call
  // failed.
  if (stored->size() < 2) {
    return std::unexpected(
        ProjectComparisonFailure{ProjectComparisonStep::kTooFewDocuments, common::Error(""), stored->size()});
  }
  StartComparisonRequest req;
  req.ProjectID = projectID;
  req.Config = config;
  // The documents are moved out here, so the count above must be taken first.
  req.Docs = std::move(*stored);
  auto task = checks.StartComparison(req);
  if (!task) return std::unexpected(ProjectComparisonFailure{ProjectComparisonStep::kStart, task.error()});
  return *task;
}

}  // namespace veltrane::service
