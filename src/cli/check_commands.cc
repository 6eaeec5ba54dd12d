// The check group: a comparison of a project's stored documents, the one-step run from files to
// report, and the queries of a task, which only the process that started it can answer.
#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

#include <fmt/format.h>

#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "cli/text_split.h"
#include "cli/result_output.h"
#include "cli/store_failures.h"
#include "common/clock.h"
#include "common/control_escape.h"
#include "common/filepath.h"
#include "common/same_file.h"
#include "common/value_format.h"
#include "common/utf8.h"
#include "document/paragraph.h"
#include "log/logger.h"
#include "service/import/file_run_import.h"
#include "service/project/project_texts.h"
#include "service/compare/pair_detail.h"
#include "service/compare/start_comparison.h"
#include "service/report/task_report.h"

namespace veltrane::cli {
namespace {


// Turns the arguments of the check subcommands into calls on the services and prints what comes
// back. The commands follow one path: register flags, parse them, refuse missing required values,
// call a service, then wrap its error in a message or write its answer. Two of them start a
// comparison and poll its status until it ends, one on documents already stored and one after
// importing files itself; the others take a task ID and query or cancel that task. Results go to
// stdout as a table or JSON, while progress and notices go to stderr, so output piped elsewhere is
// not mixed with them.
log::LoggerPtr CliLog() { return log::GetLogger()->WithCategory("CLI"); }

// Pins a value at the limits of int instead of letting the cast wrap. This matters for --index,
// which has no range: 4294967296 cast directly would become 0 and name the first pair, while
// clamped it becomes 2147483647 and stays out of reach.
int ClampInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

using service::kMinWordsRange;
using service::kNGramRange;
// 0 reads the status once; a week is longer than any comparison runs.
constexpr IntRange kWaitSecondsRange{.min = 0, .max = 7 * 24 * 3600};

// The comparison options that check start and check run share.
struct ComparisonFlags {
  // These members are the pointers the FlagSet handed out at registration, so they lead to
  // defaults until Parse has run. Read them, or call Config, after a successful Parse.
  std::string* mode;
  double* threshold;
  std::int64_t* min_words;
  bool* image_check;
  double* image_threshold;
  bool* metadata_check;

  // Registers the flags as a side effect of initialising the members, so a ComparisonFlags must be
  // constructed before fs.Parse; otherwise the parser would not know these names.
  explicit ComparisonFlags(FlagSet& fs)
      : mode(fs.String("mode", "N:N", "比对模式: 1:1, 1:N, N:N")),
        threshold(fs.Float("threshold", 0.5, "相似度阈值", kShareRange)),
        min_words(fs.Int("min-words", 11, "最小匹配字数", kMinWordsRange)),
        image_check(fs.Bool("enable-image-check", true, "是否启用图片查重")),
        image_threshold(fs.Float("image-similarity-threshold", 0.8, "图片相似度阈值", kShareRange)),
        metadata_check(fs.Bool("enable-metadata-check", true, "是否启用属性查重")) {}

  // Everything not given here stays zero, empty or off; the service fills its own defaults.
  service::ComparisonConfig Config(service::ComparisonMode known_mode, std::int64_t ngram_size) const {
    service::ComparisonConfig c;
    // The mode comes in already checked by CheckModeKnown rather than from the raw flag text,
    // which keeps this function free of failure.
    c.Mode = known_mode;
    c.MinMatchWords = ClampInt(*min_words);
    c.SimilarityThreshold = *threshold;
    // A parameter because check start alone has an --ngram-size flag; check run passes 3, the same
    // value as that flag's default.
    c.NGramSize = ClampInt(ngram_size);
    c.EnableImageCheck = *image_check;
    c.ImageSimilarityThreshold = *image_threshold;
    c.EnableMetadataCheck = *metadata_check;
    return c;
  }
};

// The --task flag defaults to an empty string, so a missing flag and an explicitly empty one are
// refused alike, before a service is asked.
common::Status RequireTask(const std::string& task) {
  if (task.empty()) return common::Fail("任务ID不能为空，请使用 --task 参数");
  return {};
}

// One constant feeds both CheckProjectTexts and CreateProject, so the description that is checked
// is the one that is stored.
constexpr std::string_view kRunDescription = "CLI一键查重";

// Called on parse workers, possibly after the command moved on: it uses nothing of the caller.
void RunProgressPrinter(const std::string&, int percent, const std::string& message, std::int64_t, std::int64_t) {
  // Control characters are escaped so that a message cannot steer the terminal or break the
  // progress line.
  PrintStderr(fmt::format("    [{}%] {}\n", percent, common::EscapeControls(message)));
}

// Local time from the runtime's clock rather than the system's directly; checkRun appends it to
// the default project name.
std::string LocalStamp(common::Clock& clock) { return clock.Now().Local().FormatFileStamp(); }

// Writes one side of a pair for checkDetail. The keys are set by hand in alphabetical order, as in
// the enclosing object; keep a new key in its place.
void WriteDocParagraphs(common::JsonWriter& w, const document::DocumentParagraphs& p) {
  w.BeginObject();
  w.Field("docId", p.DocID);
  w.Field("docName", p.DocName);
  w.Key("paragraphs");
  // A document without paragraphs gets null, not an empty array, so readers of the JSON must
  // accept both forms.
  if (p.Paragraphs.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& para : p.Paragraphs) WriteParagraph(w, para);
    w.EndArray();
  }
  w.Key("totalChars").Int(p.TotalChars);
  w.EndObject();
}

// Follows the same null-for-empty rule as WriteDocParagraphs. checkTextMatches does not go through
// here, so the form of its empty page is decided by WriteTextMatchBlocks.
void WriteBlocksOrNull(common::JsonWriter& w, const std::vector<check::TextMatchBlock>& blocks) {
  if (blocks.empty()) {
    w.Null();
    return;
  }
  WriteTextMatchBlocks(w, blocks);
}

// The error of a command whose comparison task failed.
std::unexpected<common::Error> FailedTask(const std::string& id) {
  // Gives the task ID but no cause; both polling loops return it, so the wording stays the same
  // for check start and check run.
  return common::Fail(fmt::format("比对任务执行失败，任务ID: {}", id));
}

// The files the comparison went without, for the result object; none when every file was
// compared.
JsonValue NotComparedJson(const std::vector<service::LeftOutFile>& left_out) {
  // No files would give an empty array; checkRun tests for that first and leaves the key out of
  // the result.
  JsonValue::Array list;
  for (const service::LeftOutFile& f : left_out) {
    list.emplace_back(JsonValue::Object{{"name", f.name},
                                        {"path", f.file.path},
                                        {"reason", f.reason},
                                        {"type", document::DocTypeText(f.file.type)}});
  }
  return list;
}

// Carries the same list into the report's own record type. The notStored mark is dropped here, so
// the report shows the reason text but not that distinction.
std::vector<service::NotComparedFile> NotComparedForReport(const std::vector<service::LeftOutFile>& left_out) {
  std::vector<service::NotComparedFile> out;
  for (const service::LeftOutFile& f : left_out) {
    out.push_back({.Name = f.name, .Path = f.file.path, .Reason = f.reason, .Type = f.file.type, .Format = ""});
  }
  return out;
}

// Bids lost to the store fail the run once what could be written is written; bids that could
// not be read are only left out.
common::Status LostToTheStore(const std::vector<service::LeftOutFile>& left_out) {
  std::vector<StoreFailure> failures;
  for (const service::LeftOutFile& f : left_out) {
    // With one bid unreadable and another marked notStored, just the second is collected. checkRun
    // counts on an empty list giving a success status.
    if (f.notStored) failures.push_back({f.name, f.reason});
  }
  return StoreFailures(failures);
}

// The bids as named, each file once, the tender document's file counting as named first; the
// repeats are left out with their reason.
std::vector<std::string> TakeEachFileOnce(const std::string& bidding, const std::vector<std::string>& bids,
                                          std::vector<service::LeftOutFile>& repeats) {
  // When a tender document is given it takes index 0 and shifts the bids by one; this puts it
  // ahead of them when earlier mentions are looked up.
  std::vector<std::string> named;
  if (!bidding.empty()) named.push_back(bidding);
  named.insert(named.end(), bids.begin(), bids.end());
  // Lines up with named index by index: empty for a first mention, otherwise the index of the
  // mention it repeats.
  const auto earlier = common::EarlierMentions(named);
  std::vector<std::string> once;
  // The tender document is there for comparison and is not returned. With bidding t.docx and bids
  // a.docx, t.docx, a.docx, the loop visits indexes 1 to 3, keeps the first a.docx and moves
  // t.docx and the second a.docx to repeats.
  for (std::size_t i = bidding.empty() ? 0 : 1; i < named.size(); ++i) {
    if (!earlier[i]) {
      once.push_back(named[i]);
      continue;
    }
    // The reason is built from the earlier mention as it was typed, which can be spelled
    // differently from this path.
    std::string reason = common::RepeatReason(named[*earlier[i]]);
    PrintStderr(fmt::format("  跳过重复文件: {}（{}）\n", common::EscapeControls(named[i]), common::EscapeControls(reason)));
    // Mind the names: kDocTypeTender marks a bid here, while kDocTypeBidding marks the tender
    // document. The type is fixed because the loop visits bids alone.
    repeats.push_back({.file = {named[i], document::kDocTypeTender},
                       .name = common::filepath::Base(named[i]),
                       .reason = std::move(reason)});
  }
  return once;
}

// The document is complete in memory before anything is written, so an error found while building
// it leaves stdout untouched.
common::Status WriteJsonText(common::JsonWriter& w) {
  std::string text = w.Take();
  text.push_back('\n');
  return WriteStdout(text);
}

}  // namespace

common::Status CLIApp::outputCheckResult(const service::CheckTaskResult& result) {
  if (tableOutput()) return WriteStdout(printCheckResultTable(result));
  // The callback borrows result by reference, so it must not be kept beyond this call.
  return printJSONStreamed([&](common::JsonWriter& w) { WriteCheckResultObject(w, result); });
}

common::Status CLIApp::checkStart(const std::vector<std::string>& args) {
  FlagSet fs("check start");
  std::string* project = fs.String("project", "", "项目ID（必填）");
  ComparisonFlags cmp(fs);
  std::int64_t* ngram = fs.Int("ngram-size", 3, "N-gram大小", kNGramRange);
  bool* wait = fs.Bool("wait", true, "是否等待比对完成");
  std::int64_t* timeout = fs.Int("timeout", 300, "等待超时时间（秒）", kWaitSecondsRange);
  if (auto parsed = fs.Parse(args); !parsed) return parsed;

  if (project->empty()) return common::Fail("项目ID不能为空，请使用 --project 参数");
  if (auto valid = service::CheckProjectID(*project); !valid) return valid;
  // An unknown mode ends the command here, before the project's documents are read.
  const auto mode = service::CheckModeKnown(*cmp.mode);
  if (!mode) return std::unexpected(mode.error());
  CliLog()->Infof("启动查重比对: project={}, mode={}, threshold={:.2f}, minWords={}", *project, *cmp.mode,
                  *cmp.threshold, *cmp.min_words);

  auto task = service::StartProjectComparison(*checkService_, *docService_, *project, cmp.Config(*mode, *ngram));
  if (!task) {
    // Every case has to return: the code below reads *task, which holds a value only when the
    // start succeeded.
    switch (task.error().step) {
      case service::ProjectComparisonStep::kReadDocuments:
        return common::FailWrap("获取项目文档失败", task.error().error);
      case service::ProjectComparisonStep::kTooFewDocuments:
        return common::Fail(fmt::format("至少需要2个文档才能进行比对，当前只有 {} 个", task.error().documentCount));
      case service::ProjectComparisonStep::kStart:
        return common::FailWrap("启动查重比对失败", task.error().error);
    }
  }
  const std::string id = *task;
  CliLog()->Infof("查重任务已创建: taskID={}", id);

  // Without waiting, the task ID is the whole answer; no status is read.
  if (!*wait) {
    return output(JsonValue::Object{{"message", fmt::format("任务已提交，使用 'check progress --task {}' 查看进度", id)},
                                    {"status", "submitted"},
                                    {"taskId", id}});
  }

  PrintStderr("正在等待比对完成");
  common::Clock& clock = runtime_->clock();
  // Measured on the steady clock, so a change of the system time while waiting neither shortens
  // nor extends the timeout.
  const auto deadline = clock.SteadyNow() + std::chrono::seconds(*timeout);
  for (;;) {
    // A failed lookup equals none of the states compared below, so it falls through to the
    // deadline test instead of ending the command.
    auto st = checkService_->GetTaskStatus(id);
    PrintStderr(".");
    if (st == service::ComparisonStatus::kCompleted) {
      PrintStderr("\n");
      CliLog()->Info("查重比对完成");
      // A minimum similarity of 0 is also the default of check results, so both commands ask for
      // the same list.
      auto results = checkService_->GetResults(id, 0);
      if (!results) return common::FailWrap("获取比对结果失败", results.error());
      return outputCheckResult(*results);
    }
    if (st == service::ComparisonStatus::kCancelled) {
      PrintStderr("\n");
      return common::Fail("比对任务已被取消");
    }
    if (st == service::ComparisonStatus::kFailed) {
      PrintStderr("\n");
      return FailedTask(id);
    }
    // Tested after the end states, so a task that finished during the last wait is still reported
    // as finished. As each wait lasts up to a second, the timeout may be noticed about a second
    // late. Giving up ends the waiting only; nothing here cancels the task.
    if (clock.SteadyNow() > deadline) {
      PrintStderr("\n");
      return common::Fail(fmt::format("等待比对完成超时（{}秒），任务ID: {}", *timeout, id));
    }
    // A dot a second while the task runs; its end cuts the second short. An unknown task gives
    // no end to wait for, so it is looked at again after the full second.
    if (!st) {
      clock.SleepFor(std::chrono::seconds(1));
    } else {
      (void)checkService_->WaitForEnd(id, std::chrono::seconds(1));
    }
  }
}

common::Status CLIApp::checkRun(const std::vector<std::string>& args) {
  FlagSet fs("check run");
  std::string* files = fs.List("files", "待查重文件路径，多个用逗号分隔（必填，至少2个）");
  std::string* bidding = fs.String("bidding", "", "招标文件路径（可选，第一个文件默认为招标文件）");
  std::string* name = fs.String("name", "", "项目名称（默认自动生成）");
  ComparisonFlags cmp(fs);
  std::string* format = fs.String("format", "html", "报告格式: html, pdf");
  bool* no_report = fs.Bool("no-report", false, "不生成报告，仅输出比对结果");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;

  if (files->empty()) return common::Fail("文件路径不能为空，请使用 --files 参数");
  std::vector<std::string> pieces = Split(*files, ",");
  // Spaces around the commas go before repeats are looked for, so "a.docx, b.docx" gives a.docx
  // and b.docx. A path that itself contains a comma cannot be passed, since it is split.
  for (std::string& p : pieces) p = std::string(common::TrimSpace(p));
  // A file named twice (a bid twice, or the tender document among the bids) is compared once:
  // against itself it would be the riskiest pair of the run.
  std::vector<service::LeftOutFile> repeats;
  // Runs before RunFiles, so the minimum of two counts distinct files rather than mentions.
  std::vector<std::string> bids = TakeEachFileOnce(*bidding, pieces, repeats);
  auto run_files = service::RunFiles(*bidding, bids);
  if (!run_files) {
    if (repeats.empty()) return common::Fail("至少需要2个文件才能进行查重比对");
    // For a.docx,a.docx one bid remains, and the message names the dropped path and why, so the
    // user can see where the second file went. With several repeats the first one is named.
    return common::Fail(fmt::format("至少需要2个文件才能进行查重比对（{}: {}）", repeats.front().file.path,
                                    repeats.front().reason));
  }
  // The mode and project texts are checked before CreateProject, so a mistake in them leaves no
  // empty project behind.
  const auto mode = service::CheckModeKnown(*cmp.mode);
  if (!mode) return std::unexpected(mode.error());

  // Starts after the file and mode checks and is read after the report step, so the printed
  // duration covers import, comparison and export.
  const common::Stopwatch started;
  const std::string project_name = name->empty() ? "CLI查重_" + LocalStamp(runtime_->clock()) : *name;
  if (auto valid = service::CheckProjectTexts(project_name, kRunDescription); !valid) return valid;

  PrintStderr("[步骤1/4] 创建项目...\n");
  auto project = projectService_->CreateProject({.Name = project_name, .Description = std::string(kRunDescription)});
  if (!project) return common::FailWrap("创建项目失败", project.error());
  // A fixed placeholder is logged in place of the project's name; the ID is what ties the log line
  // to the project.
  CliLog()->Infof("项目已创建: id={}, name={}", project->ID, "[名称已脱敏]");

  PrintStderr("[步骤2/4] 导入文档...\n");
  // The callbacks capture nothing. For progress this is required, since it may be called after
  // this function has returned; keep it so when adding output.
  auto imported = service::ImportRunFiles(
      *docService_, project->ID, *run_files, parseTimeout(),
      {.progress = [](const service::RunFile&) { return service::ImportProgressCallback(RunProgressPrinter); },
       .turn =
           [](const service::RunFile& f) {
             const bool is_bidding = f.type == document::kDocTypeBidding;
             PrintStderr(fmt::format("  {}: {}\n", is_bidding ? "导入招标文件" : "导入投标文件",
                                     common::EscapeControls(common::filepath::Base(f.path))));
           },
       .refused =
           [](const service::RunFile& f, const common::Error& error) {
             // A refused file is noted in the log, while a document that failed to parse is shown
             // on stderr by the next callback.
             CliLog()->Errorf("导入文件失败 {}: {}", f.path, error.message());
           },
       .failed =
           [](const service::RunFile&, const document::Document& d) {
             PrintStderr(fmt::format("  解析失败: {}: {}\n", common::EscapeControls(d.Name),
                                     common::EscapeControls(d.ErrorMsg)));
           }});
  if (!imported) {
    if (imported.error().step == service::RunImportFailure::Step::kBidding) {
      // The inner error is dereferenced for the tender document's step alone; the other outcome is
      // reported without relying on one being present.
      return common::FailWrap("导入招标文件失败", *imported.error().error);
    }
    return common::Fail("成功导入的文档不足2个，无法进行查重比对");
  }
  const std::vector<document::DocumentPtr>& docs = imported->docs;
  // Files the import left out and repeated mentions are joined in one list, which then feeds the
  // report, the table's count, the JSON and the check for lost bids.
  std::vector<service::LeftOutFile> left_out = imported->leftOut;
  left_out.insert(left_out.end(), repeats.begin(), repeats.end());
  CliLog()->Infof("文档导入完成: 共 {} 个", docs.size());

  PrintStderr("[步骤3/4] 执行查重比对...\n");
  service::StartComparisonRequest req;
  req.ProjectID = project->ID;
  req.Config = cmp.Config(*mode, 3);
  req.Docs = docs;
  auto task = checkService_->StartComparison(req);
  if (!task) return common::FailWrap("启动查重比对失败", task.error());
  const std::string id = *task;
  CliLog()->Infof("查重任务已创建: taskID={}", id);

  service::CheckTaskResult results;
  for (bool first = true;; first = false) {
    // A progress line every two seconds while the task runs; its end cuts the wait short.
    if (!first) (void)checkService_->WaitForEnd(id, std::chrono::seconds(2));
    // Read before the progress detail, so the printed percentage is at least as recent as the
    // status acted on. Unlike the loop in checkStart, a failed lookup ends the command here.
    auto status = checkService_->GetTaskStatus(id);
    if (!status) return common::FailWrap("查询比对状态失败", status.error());
    auto detail = checkService_->GetProgressDetail(id);
    if (!detail) return common::FailWrap("查询进度失败", detail.error());
    PrintStderr(fmt::format("  进度: {:.0f}%\n", detail->Progress));
    if (*status == service::ComparisonStatus::kCompleted) {
      auto got = checkService_->GetResults(id, 0);
      if (!got) return common::FailWrap("获取比对结果失败", got.error());
      // The break below is the only way out of the loop that continues the command, so results is
      // filled whenever the report step is reached.
      results = std::move(*got);
      CliLog()->Info("查重比对完成");
      break;
    }
    if (*status == service::ComparisonStatus::kCancelled) return common::Fail("比对任务已被取消");
    if (*status == service::ComparisonStatus::kFailed) return FailedTask(id);
  }

  std::string report_path;
  common::Status report_status;
  if (*no_report) {
    PrintStderr("[步骤4/4] 跳过报告导出\n");
  } else {
    PrintStderr("[步骤4/4] 导出报告...\n");
    const auto known = service::RequestedReportFormat(*format);
    common::Result<std::string> written = std::unexpected(known ? common::Error("") : known.error());
    if (known) {
      service::GenerateReportRequest report =
          service::RunReportRequest(*projectService_, id, *project, results, *known, req.Config);
      report.NotCompared = NotComparedForReport(left_out);
      written = reportService_->GenerateReport(report);
    }
    if (!written) {
      CliLog()->Errorf("导出报告失败: {}", written.error().message());
      PrintStderr(fmt::format("  报告导出失败: {}\n", written.error().message()));
      // Kept instead of returned, so the finished comparison is still printed before the command
      // fails.
      report_status = common::FailWrap("导出报告失败", written.error());
    } else {
      report_path = *written;
      CliLog()->Infof("报告已生成: {}", report_path);
    }
  }

  const common::Duration elapsed = started.Elapsed();
  PrintStderr(fmt::format("完成! 总耗时: {}\n", common::FormatDuration(elapsed)));

  // The results are printed either way; bids lost to the store, then a report that could not be
  // written, fail the command.
  const common::Status lost = LostToTheStore(left_out);
  if (tableOutput()) {
    std::string table = printCheckResultTable(results);
    if (!left_out.empty()) table += fmt::format("\n未参与比对的文件: {} 个\n", left_out.size());
    // A failed write to stdout is returned first and hides both a lost bid and a report failure.
    if (auto s = WriteStdout(table); !s) return s;
    // The table form sends the path to stderr; the JSON form carries it as reportPath.
    if (!report_path.empty()) PrintStderr(fmt::format("\n报告路径: {}\n", report_path));
    // A Status is true on success, so this returns the lost bids' error if there is one, and
    // otherwise the report's outcome, which is success when no report was asked for.
    return lost ? report_status : lost;
  }
  JsonValue::Object extra{{"projectId", project->ID},
                          {"projectName", project->Name},
                          {"duration", common::FormatDuration(elapsed)}};
  if (!report_path.empty()) extra.emplace("reportPath", report_path);
  if (!left_out.empty()) extra.emplace("notCompared", NotComparedJson(left_out));
  // The callback gives extra away by moving it, so it can run once only; a second run would lack
  // the project, duration and report fields.
  auto write = [&](common::JsonWriter& w) { WriteCheckResultObject(w, results, std::move(extra)); };
  if (auto s = printJSONStreamed(write); !s) return s;
  return lost ? report_status : lost;
}

common::Status CLIApp::checkProgress(const std::vector<std::string>& args) {
  FlagSet fs("check progress");
  std::string* task = fs.String("task", "", "任务ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (auto s = RequireTask(*task); !s) return s;
  auto detail = checkService_->GetProgressDetail(*task);
  if (!detail) return common::FailWrap("查询进度失败", detail.error());
  // The task was already found by the progress query, so a failed status lookup yields an empty
  // status text instead of failing the command.
  auto status = checkService_->GetTaskStatus(*task);
  // currentPair holds the number of pairs done, not the position of the pair being compared.
  return output(JsonValue::Object{{"currentPair", detail->PairsDone},
                                  {"progress", detail->Progress},
                                  {"status", status ? std::string(service::ToString(*status)) : std::string()},
                                  {"taskId", *task},
                                  {"totalPairs", detail->TotalPairs}});
}

common::Status CLIApp::checkResults(const std::vector<std::string>& args) {
  FlagSet fs("check results");
  std::string* task = fs.String("task", "", "任务ID（必填）");
  double* min_similarity = fs.Float("min-similarity", 0, "最小相似度阈值过滤", kShareRange);
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (auto s = RequireTask(*task); !s) return s;
  CliLog()->Infof("查询比对结果: task={}, minSimilarity={:.2f}", *task, *min_similarity);
  // The threshold is handed to the service with the request, so the table or JSON below shows the
  // list as it comes back.
  auto results = checkService_->GetResults(*task, *min_similarity);
  if (!results) return common::FailWrap("获取比对结果失败", results.error());
  return outputCheckResult(*results);
}

common::Status CLIApp::checkCancel(const std::vector<std::string>& args) {
  FlagSet fs("check cancel");
  std::string* task = fs.String("task", "", "任务ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (auto s = RequireTask(*task); !s) return s;
  CliLog()->Infof("取消比对任务: task={}", *task);
  // The success message follows only when the service returned no error.
  if (auto s = checkService_->CancelComparison(*task); !s) return common::FailWrap("取消比对任务失败", s.error());
  return output(SuccessObject(fmt::format("任务 {} 已取消", *task)));
}

common::Status CLIApp::checkDetail(const std::vector<std::string>& args) {
  FlagSet fs("check detail");
  std::string* task = fs.String("task", "", "任务ID（必填）");
  std::int64_t* index = fs.Int("index", 0, "比对对索引");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (auto s = RequireTask(*task); !s) return s;
  CliLog()->Infof("查询比对详情: task={}, index={}", *task, *index);
  // The index counts within the list fetched with 0, so a position read off a list filtered by
  // --min-similarity may name a different pair.
  auto results = checkService_->GetResults(*task, 0);
  if (!results) return common::FailWrap("获取查重结果失败", results.error());
  auto detail = service::ReadPairDetail(*results, *index);
  // The flag has no range of its own; ReadPairDetail judges the index. A miss other than missing
  // documents is reported as a bad index along with the number of pairs.
  if (!detail) {
    if (detail.error() == service::PairDetailMiss::kDocumentsMissing) return common::Fail("文档信息不完整");
    return common::Fail(fmt::format("无效的比对索引: {}（共 {} 对）", *index, results->Results.size()));
  }
  // This pointer and the two references below borrow from detail, which has to stay alive until
  // the JSON is built.
  const service::ComparisonResult* r = detail->result.get();
  const document::DocumentParagraphs& left = detail->left;
  const document::DocumentParagraphs& right = detail->right;
  common::JsonWriter w({.escape_html = false, .indent = 2});
  w.BeginObject();
  w.Key("leftDoc");
  WriteDocParagraphs(w, left);
  w.Key("matchBlocks");
  WriteBlocksOrNull(w, r->TextMatches);
  w.Key("paragraphMatchBlocks");
  WriteBlocksOrNull(w, r->ParagraphMatches);
  w.Key("rightDoc");
  WriteDocParagraphs(w, right);
  // Counts the text matches alone; paragraph matches are not included.
  w.Key("totalMatches").Int(static_cast<std::int64_t>(r->TextMatches.size()));
  w.EndObject();
  return WriteJsonText(w);
}

common::Status CLIApp::checkTextMatches(const std::vector<std::string>& args) {
  FlagSet fs("check text-matches");
  std::string* task = fs.String("task", "", "任务ID（必填）");
  std::int64_t* index = fs.Int("index", 0, "比对对索引");
  std::int64_t* page = fs.Int("page", 1, "页码（从1开始）");
  std::int64_t* page_size = fs.Int("page-size", 20, "每页大小");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (auto s = RequireTask(*task); !s) return s;
  CliLog()->Infof("查询文本匹配: task={}, index={}, page={}, pageSize={}", *task, *index, *page, *page_size);
  service::GetComparisonTextMatchesRequest req;
  req.TaskID = *task;
  req.ComparisonIndex = ClampInt(*index);
  req.Page = *page;
  req.PageSize = *page_size;
  auto got = checkService_->GetComparisonTextMatches(req);
  if (!got) return common::FailWrap("获取文本匹配详情失败", got.error());
  common::JsonWriter w({.escape_html = false, .indent = 2});
  w.BeginObject();
  // The page numbers written are those in the service's answer, not the flags, which were passed
  // on without a range check.
  w.Key("page").Int(got->Page);
  w.Key("pageSize").Int(got->PageSize);
  w.Key("textMatches");
  WriteTextMatchBlocks(w, got->TextMatches);
  w.Key("total").Int(got->Total);
  w.Key("totalPages").Int(got->TotalPages);
  w.EndObject();
  return WriteJsonText(w);
}

}  // namespace veltrane::cli
