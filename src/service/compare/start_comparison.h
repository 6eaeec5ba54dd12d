// Starting a comparison of a project's stored documents, with the checks of its input that
// both faces need before the comparison service is asked.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "service/compare/check_service.h"
#include "service/import/document_service.h"

namespace veltrane::service {

// The mode a face's request names. A mistyped one is refused before anything starts, with an
// error (kInvalidArgument) that names the modes there are.
common::Result<ComparisonMode> CheckModeKnown(std::string_view mode);

// Where a project comparison did not start.
enum class ProjectComparisonStep {
  kReadDocuments,  // the project's documents could not be read
  kTooFewDocuments,
  kStart,          // the comparison service refused
};

struct ProjectComparisonFailure {
  ProjectComparisonStep step;
  common::Error error;          // the cause, for kReadDocuments and kStart
  std::size_t documentCount = 0;  // for kTooFewDocuments
};

// Starts the comparison of all stored documents of the project; it needs two of them at least
// (tender documents count here, the comparison itself leaves them out). The task's identifier.
std::expected<std::string, ProjectComparisonFailure> StartProjectComparison(CheckService& checks, DocumentService& docs,
                                                                            const std::string& projectID,
                                                                            const ComparisonConfig& config);

}  // namespace veltrane::service
