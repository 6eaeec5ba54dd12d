// The report face: exporting a report of a task's results under its report key, finding,
// listing and deleting report files, and removing identifying properties from files.

#include <chrono>

#include <fmt/format.h>

#include "app/face_methods.h"
#include "app/parse_failure_reason.h"
#include "app/records.gen.h"
#include "common/clock.h"
#include "parser/strip/strip.h"
#include "service/property_removal.h"
#include "service/convert/html_converter.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;
using common::MsSince;

// Returns a copy made under the shared lock, so the caller may keep using it after the lock is
// gone. It is a snapshot: the current project can change right after.
std::string CurrentProject(const App& app) {
  std::shared_lock lock(app.stateMu);
  return app.currentProjectID;
}

// Joins the four parts in a fixed order, with empty parts keeping their bars: task "t1" alone
// gives "t1|||", and a pair as PDF gives "t1|a|b|pdf". ExportReport files under this key and
// GetTaskReport looks it up, so both must pass the same words in the same order.
std::string reportKey(const std::string& task, const std::string& left, const std::string& right,
                      const std::string& format) {
  return fmt::format("{}|{}|{}|{}", task, left, right, format);
}

// An empty `error` leaves its key out of the answer. The texts are only borrowed, so a temporary
// message is fine here: it lives until the call has returned.
void WriteResponse(JsonWriter& w, bool success, std::string_view filePath, std::string_view error) {
  WriteJson(w, wire::ExportReportResponse{
                   .success = success, .filePath = filePath, .error = wire::OmitWhenEmpty(error)});
}

using wire::ExportReportRequest;

// Saturates instead of letting the cast wrap: 3000000000 becomes 2147483647 where int has 32 bits.
int ClampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Refusals take two forms. A pair that is not found and a PDF that cannot be printed are answered
// with success=false and an OK status, while failed lookups, an unfinished comparison and a failed
// generation come back as a failing Status with nothing written to `w`.
Status ExportReport(App& app, const ExportReportRequest& req, JsonWriter& w) {
  static_assert(wire::kExportReportRequestFields == 13, "a field added to the records manifest is read here");
  const common::Stopwatch start;
  // The word as the page sent it: an empty one is an HTML report filed under an empty format.
  const std::string formatWord(req.format ? service::ToString(*req.format) : std::string_view());
  auto log = app.logger()->WithCategory("REPORT");
  log->InfoWithFields("导出报告开始", {{"taskID", req.taskId},
                                       {"format", formatWord},
                                       {"minSimilarity", req.minSimilarity},
                                       {"includeTextDetails", req.includeTextDetails},
                                       {"includeImageDetails", req.includeImageDetails},
                                       {"includeMetadataDetails", req.includeMetadataDetails},
                                       {"includeBiddingStats", req.includeBiddingStats}});
  auto results = app.checkService->GetResults(req.taskId, req.minSimilarity);
  if (!results) return common::FailWrap("获取查重结果失败", results.error());
  // A running comparison has only some of its pairs: a report of them would pass for the whole.
  if (results->Status != service::ComparisonStatus::kCompleted &&
      results->Status != service::ComparisonStatus::kCancelled && results->Status != service::ComparisonStatus::kFailed) {
    return common::Fail("查重尚未完成，请在比对结束后导出报告");
  }
  service::ReportResults selected;
  service::ReportType reportType = service::kReportTypeProject;
  // Both ids are needed for a pair report; with one or none, every result of the task is taken.
  if (!req.leftDocId.empty() && !req.rightDocId.empty()) {
    reportType = service::kReportTypePair;
    // The pair matches in either order, so a request for (b, a) finds the result stored as (a, b).
    // The search stops at the first match, which leaves at most one result selected.
    for (const auto& r : results->Results) {
      if ((r->LeftDocID == req.leftDocId && r->RightDocID == req.rightDocId) ||
          (r->LeftDocID == req.rightDocId && r->RightDocID == req.leftDocId)) {
        selected.push_back(r);
        break;
      }
    }
    if (selected.empty()) {
      WriteResponse(w, false, "", fmt::format("未找到指定文档对的比对结果: {} / {}", req.leftDocId, req.rightDocId));
      return {};
    }
  } else {
    for (const auto& r : results->Results) selected.push_back(r);
  }
  // A request without a format is generated as HTML, but `formatWord` stays empty and is what the
  // report is filed under.
  const service::ReportFormat format = req.format.value_or(service::kReportFormatHtml);
  if (format == service::kReportFormatPdf && !app.reportService->CanPrintPdf()) {
    WriteResponse(w, false, "", "生成PDF报告失败: Chromium和LibreOffice均不可用，请检查系统安装或发布包内嵌的LibreOffice");
    return {};
  }
  // Read once and reused for the project lookup, the request and the registration, so that all
  // three name the same project even if the user switches while the report is being generated.
  const std::string projectID = CurrentProject(app);
  auto project = app.projectService->GetProject(projectID);
  if (!project) return common::FailWrap("获取项目信息失败", project.error());

  service::ReportCheckConfig printed;
  printed.MinMatchWords = ClampInt(req.wordThreshold);
  // The request holds a percentage and the report a fraction: 85 becomes 0.85. The cast comes
  // before the division so that it is done in floating point.
  printed.SimilarityThreshold = static_cast<double>(req.paragraphThreshold) / 100.0;
  printed.EnableBiddingFilter = req.enableBiddingFilter;
  // One selected result is enough to turn a flag on, and no result turns one off. The bidding
  // filter thus shows as enabled if the request asks for it or if any selected pair was compared
  // with it.
  for (const auto& r : selected) {
    printed.EnableBiddingFilter = printed.EnableBiddingFilter || r.BiddingFilterEnabled;
    printed.EnableMetadataCheck = printed.EnableMetadataCheck || r.MetadataResult != nullptr;
    printed.EnableImageCheck = printed.EnableImageCheck || !r.ImageMatches.empty();
  }
  service::GenerateReportRequest g;
  g.TaskID = req.taskId;
  g.ProjectID = projectID;
  g.ProjectName = project->Name;
  g.ProjectDescription = project->Description;
  g.ReportType = reportType;
  g.Format = format;
  // `selected` is given away here, so anything that reads the results, such as the loop above, has
  // to come before this line.
  g.Results = std::move(selected);
  g.MinSimilarity = req.minSimilarity;
  g.LeftDocID = req.leftDocId;
  g.RightDocID = req.rightDocId;
  g.IncludeTextDetails = req.includeTextDetails;
  g.IncludeImageDetails = req.includeImageDetails;
  g.IncludeMetadataDetails = req.includeMetadataDetails;
  g.IncludeBiddingStats = req.includeBiddingStats;
  g.FilterBiddingParagraphs = req.filterBiddingParagraphs;
  g.BiddingDocCount = static_cast<int>(project->BiddingDocs.size());
  g.TenderDocCount = static_cast<int>(project->TenderDocs.size());
  g.CheckMode = service::kModeManyToMany;
  g.CheckConfig = printed;
  // Cancelled and failed comparisons pass the status check above, so the report is also handed
  // what was left uncompared.
  g.PairsNotCompared = results->PairsNotCompared;
  g.NotCompared = InUsersWords(results->NotCompared);
  auto path = app.reportService->GenerateReport(g);
  if (!path) {
    log->ErrorWithFields("生成报告失败", {{"taskID", req.taskId}, {"error", path.error()}, {"duration_ms", MsSince(start)}});
    return common::FailWrap("生成报告失败", path.error());
  }
  log->InfoWithFields("导出报告成功", {{"taskID", req.taskId},
                                       {"format", std::string(service::ToString(format))},
                                       {"filePath", *path},
                                       {"duration_ms", MsSince(start)}});
  // Registered only after generation succeeded, so a failed export files nothing under the key.
  // The key takes the word as sent, not the resolved format: a request without a format is found
  // again with an empty fourth argument, not with the word for HTML.
  app.reportService->RegisterReport(reportKey(req.taskId, req.leftDocId, req.rightDocId, formatWord), *path,
                                    req.taskId, projectID, formatWord);
  WriteResponse(w, true, *path, "");
  return {};
}

// The decoded request in the form StripFiles takes: it owns its texts, and the six switches are
// gathered into the parser's own options.
struct StripOptionsDTO {
  std::vector<std::string> files;
  std::string outputDir;
  bool overwrite = false;
  parser::strip::StripOptions strip;
};

// The binding goes by position, not by name: its names must follow the order in which the
// generated record declares its fields. Two switches swapped there would still compile and strip
// the wrong properties. The file list and the output directory are moved out of `d`.
StripOptionsDTO FromWire(wire::StripFileMetadataOptionsDTO&& d) {
  // Bound field by field, so that a field added to the records manifest fails here until it is mapped.
  auto& [files, outputDir, overwrite, stripCore, stripApp, stripCustom, stripRsid, stripThumbnail, stripPdfXMP] = d;
  return StripOptionsDTO{.files = std::move(files),
                         .outputDir = std::move(outputDir),
                         .overwrite = overwrite,
                         .strip = {.StripCore = stripCore,
                                   .StripApp = stripApp,
                                   .StripCustom = stripCustom,
                                   .StripRsid = stripRsid,
                                   .StripThumbnail = stripThumbnail,
                                   .StripPdfXMP = stripPdfXMP}};
}

// Handles the files one by one and reports each in its own item, so a file that fails does not
// fail the call. Only an empty file list gives a failing Status.
Status StripFiles(common::Env& env, const StripOptionsDTO& o, JsonWriter& w) {
  if (o.files.empty()) return common::Fail("请选择要处理的文件");
  parser::strip::StripOptions options = o.strip;
  const auto& s = options;
  // With no switch set, the defaults apply instead of a run that strips nothing. A single switch
  // set is enough to have the request's own choice used unchanged.
  if (!s.StripCore && !s.StripApp && !s.StripCustom && !s.StripRsid && !s.StripThumbnail && !s.StripPdfXMP) {
    options = parser::strip::DefaultStripOptions();
  }
  int success = 0, skipped = 0, failed = 0;
  std::vector<parser::strip::StripResultItem> items;
  for (const service::StrippedFile& f :
       service::StripFiles(env, o.files, o.outputDir, o.overwrite, options, service::MissingFiles::kSkip)) {
    // The reference points into the vector and holds for this pass only, since the next
    // emplace_back may move the items.
    parser::strip::StripResultItem& item = items.emplace_back();
    item.FilePath = f.file;
    if (f.missing) {
      item.Status = parser::strip::kStripSkipped;
      item.Error = "文件不存在或不可读";
      ++skipped;
    } else if (f.item) {
      // This replaces the whole item, including the path set above, so the path is put back on the
      // next line.
      item = *f.item;
      item.FilePath = f.file;
      ++success;
    } else {
      item.BeforeSize = f.sizeBefore;
      item.Error = f.item.error().message();
      const auto code = f.item.error().code();
      // An unsupported format or an encrypted PDF counts as skipped, any other error as failed. Of
      // three files, one stripped, one encrypted and one with another error, the answer has total
      // 3 and one each of success, skipped and failed.
      if (code == common::ErrorCode::kUnsupportedFormat || code == common::ErrorCode::kEncryptedPdf) {
        item.Status = parser::strip::kStripSkipped;
        ++skipped;
      } else {
        item.Status = parser::strip::kStripError;
        ++failed;
      }
    }
  }
  // The record borrows `items` and their texts, and its lambda runs while WriteJson is writing, so
  // `items` must stay alive and unchanged until this statement ends.
  WriteJson(w, wire::StripResultDTO{.total = static_cast<std::int64_t>(o.files.size()),
                                    .success = success,
                                    .skipped = skipped,
                                    .failed = failed,
                                    .items = [&items](const auto& emit) {
                                      for (const auto& item : items) {
                                        emit(wire::StripResultItemDTO{.filePath = item.FilePath,
                                                                      .outputPath = item.OutputPath,
                                                                      .status = item.Status,
                                                                      .error = item.Error,
                                                                      .removedProps =
                                                                          wire::NullWhenEmpty(item.RemovedProps),
                                                                      .beforeSize = item.BeforeSize,
                                                                      .afterSize = item.AfterSize});
                                      }
                                    }});
  return {};
}

}  // namespace

// The handlers keep a reference to `app`, so it has to outlive the registry's use of them.
// Arguments are decoded first, and a bad one returns its error before any service is called.
void RegisterReportMethods(MethodRegistry& r, App& app) {
  r.Add("ExportReport", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    ExportReportRequest req;
    if (auto s = wire::Decode(a.at(0), req); !s) return s;
    return ExportReport(app, req, w);
  });
  r.Add("GetTaskReport", 4, [&app](const Args& a, JsonWriter& w) -> Status {
    // The arguments come as task, left id, right id and format, the order reportKey expects.
    std::array<std::string, 4> v;
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto s = a.String(i);
      if (!s) return std::unexpected(s.error());
      v[i] = *s;
    }
    // An empty path means that no report is filed under the key. It is answered as success=false
    // without an error text, and the call itself still succeeds.
    const std::string path = app.reportService->GetReportByKey(reportKey(v[0], v[1], v[2], v[3]));
    WriteResponse(w, !path.empty(), path, "");
    return {};
  });
  r.Add("GetReportList", 0, [&app](const Args&, JsonWriter& w) -> Status {
    // The list is fetched before the array is opened, so a failure returns without leaving half an
    // array in the writer.
    auto list = app.reportService->GetReportList(CurrentProject(app));
    if (!list) return std::unexpected(list.error());
    w.BeginArray();
    for (const auto& info : *list) {
      // The formatted time is a temporary that lasts until the end of this statement, so the
      // record is built and written in one go.
      WriteJson(w, wire::ReportInfo{.Filename = info.Filename,
                                    .Format = info.Format,
                                    .Size = info.Size,
                                    .CreatedAt = info.CreatedAt.FormatRFC3339Nano(),
                                    .Path = info.Path});
    }
    w.EndArray();
    return {};
  });
  // Writes no value: the outcome is the returned Status alone. The name is passed together with
  // the current project, read at the time of the call.
  r.Add("DeleteReport", 1, [&app](const Args& a, JsonWriter&) -> Status {
    auto name = a.String(0);
    if (!name) return std::unexpected(name.error());
    return app.reportService->DeleteReport(CurrentProject(app), *name);
  });
  r.Add("StripFileMetadata", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    wire::StripFileMetadataOptionsDTO dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    // `dto` is emptied of its texts here and must not be read afterwards.
    const StripOptionsDTO options = FromWire(std::move(dto));
    return StripFiles(app.env, options, w);
  });
}

}  // namespace veltrane::app
