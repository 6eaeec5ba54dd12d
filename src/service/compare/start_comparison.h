// Starting a comparison of a project's stored documents, with the checks of its input that
// both faces need before the comparison service is asked.
#pragma once

#include <string>

#include "common/error.h"
#include "service/compare/check_service.h"
#include "service/import/document_service.h"

namespace veltrane::service {

// A mistyped mode would otherwise pair nothing and report an empty, completed comparison.
// The error (kInvalidArgument) names the modes there are.
common::Status CheckModeKnown(const std::string& mode);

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
