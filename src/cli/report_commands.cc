// The report group: a report of a comparison task, and the files of the global report folder.
#include <fmt/format.h>

#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "cli/result_output.h"
#include "common/tabwriter.h"
#include "log/logger.h"
#include "service/report/task_report.h"

namespace veltrane::cli {
namespace {

// The JSON form of a report keeps the size as the raw number and the time with its seconds, where
// the table in reportList shows SizeText and cuts the time to the minute.
JsonValue ReportEntry(const service::ReportInfo& r) {
  return JsonValue::Object{{"filename", r.Filename},
                           {"format", r.Format},
                           {"size", r.Size},
                           {"createdAt", r.CreatedAt.Local().FormatDateTime()},
                           {"path", r.Path}};
}

}  // namespace

// Gathers what a report needs in a fixed order: results of the task, stored project, format, then
// the report itself. The first step that fails ends the command, so GenerateReport runs only with
// all three at hand. With an unknown task and an unknown format together, the complaint is about
// the results.
common::Status CLIApp::reportExport(const std::vector<std::string>& args) {
  FlagSet fs("report export");
  std::string* task = fs.String("task", "", "任务ID（必填）");
  std::string* project = fs.String("project", "", "项目ID（必填）");
  std::string* format = fs.String("format", "html", "报告格式: html, pdf");
  // The range is enforced by Parse, so a value outside it never gets as far as the services. The
  // default of 0 applies when the option is left out.
  double* min_similarity = fs.Float("min-similarity", 0, "最小相似度阈值过滤", kShareRange);
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  // One message covers both options, so it reads the same whichever of the two is missing.
  if (task->empty() || project->empty()) {
    return common::Fail("任务ID和项目ID不能为空，请使用 --task 和 --project 参数");
  }
  if (auto valid = service::CheckProjectID(*project); !valid) return valid;
  auto logger = log::GetLogger()->WithCategory("CLI");
  logger->Infof("导出报告: task={}, project={}, format={}", *task, *project, *format);

  // Results live in the memory of the process that ran the comparison.
  auto results = checkService_->GetResults(*task, *min_similarity);
  if (!results) return common::FailWrap("获取查重结果失败", results.error());
  auto stored = projectService_->GetProject(*project);
  if (!stored) return common::FailWrap("获取项目信息失败", stored.error());

  const auto known = service::RequestedReportFormat(*format);
  if (!known) return common::FailWrap("生成报告失败", known.error());
  auto path = reportService_->GenerateReport(
      service::ProjectReportRequest(*task, *stored, *results, *known, *min_similarity));
  if (!path) return common::FailWrap("生成报告失败", path.error());
  logger->Infof("报告已生成: {}", *path);
  return output(JsonValue::Object{{"filePath", *path}, {"success", true}});
}

common::Status CLIApp::reportList(const std::vector<std::string>& args) {
  FlagSet fs("report list");
  std::string* project = fs.String("project", "", "项目ID（可选，默认列出全局报告目录）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  // Every report lies in the global folder here, so the project names no folder; an
  // identifier no project can have is still refused as everywhere else.
  if (!project->empty()) {
    if (auto valid = service::CheckProjectID(*project); !valid) return valid;
  }
  log::GetLogger()->WithCategory("CLI")->Info("查询报告列表");
  auto reports = reportService_->GetReportList(*project);
  if (!reports) return common::FailWrap("获取报告列表失败", reports.error());

  if (tableOutput()) {
    common::TabWriter table;
    table.Write("文件名\t格式\t大小\t创建时间\n");
    table.Write("------\t----\t----\t--------\n");
    for (const auto& r : *reports) {
      // The row must follow the column order of the heading above. The time is cut after the
      // minute, as in the project list.
      table.Row({r.Filename, r.Format, SizeText(r.Size), r.CreatedAt.Local().FormatDateTime().substr(0, 16)});
    }
    return WriteStdout(table.Flush());
  }
  JsonValue::Array list;
  list.reserve(reports->size());
  for (const auto& r : *reports) {
    list.push_back(ReportEntry(r));
  }
  return output(list);
}

// Only the file name is required. It is merely tested for being empty here; judging the name
// itself is left to the service, whose refusal comes back wrapped like any other failure.
common::Status CLIApp::reportDelete(const std::vector<std::string>& args) {
  FlagSet fs("report delete");
  std::string* project = fs.String("project", "", "项目ID（可选，默认删除全局报告目录）");
  std::string* filename = fs.String("filename", "", "报告文件名（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (filename->empty()) return common::Fail("文件名不能为空，请使用 --filename 参数");
  if (!project->empty()) {
    if (auto valid = service::CheckProjectID(*project); !valid) return valid;
  }
  log::GetLogger()->WithCategory("CLI")->Infof("删除报告: filename={}", *filename);
  // The service takes plain file names inside the report folder only.
  if (auto s = reportService_->DeleteReport(*project, *filename); !s) return common::FailWrap("删除报告失败", s.error());
  // Reached only when the service reported success, so the message never names a file whose
  // deletion failed.
  return output(SuccessObject(fmt::format("报告 {} 已删除", *filename)));
}

}  // namespace veltrane::cli
