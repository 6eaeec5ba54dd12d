// The report request for the results of a comparison task in a project, as the command line
// writes its reports: the whole project, every detail, tender paragraphs kept.
#pragma once

#include <string>

#include "document/project.h"
#include "service/compare/check_service.h"
#include "service/project/project_service.h"
#include "service/report/report_service.h"

namespace veltrane::service {

// The task's kept results (null entries left out) with the project's name, description and
// document counts. The mode is "N:N" and the printed settings are empty unless the caller
// knows the ones the comparison ran with.
GenerateReportRequest ProjectReportRequest(const std::string& taskID, const document::Project& project,
                                           const CheckTaskResult& results, ReportFormat format,
                                           double minSimilarity);

// The report of a run that created `project` and compared its documents with `config`: the
// document counts as the stored project has them (none when it cannot be read back), the
// created project's name and description, and the mode and settings the comparison ran with.
GenerateReportRequest RunReportRequest(ProjectService& projects, const std::string& taskID,
                                       const document::Project& project, const CheckTaskResult& results,
                                       ReportFormat format, const ComparisonConfig& config);

// The settings a comparison ran with, as a report prints them. The tender filter is printed as
// it ran on the results: the comparison runs it whenever the project has tender documents,
// whatever the configuration says.
ReportCheckConfig PrintedCheckConfig(const ComparisonConfig& config, const CheckTaskResult& results);

}  // namespace veltrane::service
