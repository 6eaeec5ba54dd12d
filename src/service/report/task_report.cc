/*
 * Builds report requests that cover a whole project. RunReportRequest starts from
 * ProjectReportRequest and then replaces the fields that must describe the run itself;
 * PrintedCheckConfig supplies the settings it prints.
 */
#include "service/report/task_report.h"

#include <algorithm>

namespace veltrane::service {

GenerateReportRequest ProjectReportRequest(const std::string& taskID, const document::Project& project,
                                           const CheckTaskResult& results, ReportFormat format,
                                           double minSimilarity) {
  GenerateReportRequest req;
  req.TaskID = taskID;
  req.ProjectID = project.ID;
  req.ProjectName = project.Name;
  req.ReportType = kReportTypeProject;
  req.Format = format;
  // The full count is an upper bound, as null results are skipped below.
  req.Results.reserve(results.Results.size());
  for (const auto& r : results.Results) {
    if (r) req.Results.push_back(r);
  }
  req.MinSimilarity = minSimilarity;
  // With all details included and no paragraphs filtered, only a minimum similarity can put a
  // settings tag into the file name.
  req.IncludeTextDetails = true;
  req.IncludeImageDetails = true;
  req.IncludeMetadataDetails = true;
  req.IncludeBiddingStats = true;
  req.FilterBiddingParagraphs = false;
  req.ProjectDescription = project.Description;
  req.BiddingDocCount = static_cast<int>(project.BiddingDocs.size());
  req.TenderDocCount = static_cast<int>(project.TenderDocs.size());
  req.CheckMode = kModeManyToMany;
  req.PairsNotCompared = results.PairsNotCompared;
  req.NotCompared = results.NotCompared;
  return req;
}

GenerateReportRequest RunReportRequest(ProjectService& projects, const std::string& taskID,
                                       const document::Project& project, const CheckTaskResult& results,
                                       ReportFormat format, const ComparisonConfig& config) {
  // When the lookup fails, the passed project stands in, so the run still gets its report.
  auto stored = projects.GetProject(project.ID);
  GenerateReportRequest req = ProjectReportRequest(taskID, stored ? *stored : project, results, format, 0);
  // These assignments must follow the call above, which fills the same fields from the stored
  // project and sets the mode to kModeManyToMany.
  req.ProjectName = project.Name;
  req.ProjectDescription = project.Description;
  req.CheckMode = config.Mode;
  req.CheckConfig = PrintedCheckConfig(config, results);
  return req;
}

ReportCheckConfig PrintedCheckConfig(const ComparisonConfig& config, const CheckTaskResult& results) {
  // One filtered result is enough: with the filter on in one of three results this is true; with
  // no results it is false.
  const bool filtered = std::ranges::any_of(results.Results, [](const auto& r) { return r && r->BiddingFilterEnabled; });
  return {.MinMatchWords = config.MinMatchWords,
          .SimilarityThreshold = config.SimilarityThreshold,
          .NGramSize = config.NGramSize,
          .EnableBiddingFilter = filtered,
          .EnableMetadataCheck = config.EnableMetadataCheck,
          .EnableImageCheck = config.EnableImageCheck};
}

}  // namespace veltrane::service
