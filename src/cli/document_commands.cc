// The document group's import and management commands: one tender document, several bid
// documents or a bidders' archive imported and waited for; a project's documents listed,
// removed one by one or all at once.
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "cli/text_split.h"
#include "cli/import_progress.h"
#include "cli/store_failures.h"
#include "common/same_file.h"
#include "common/tabwriter.h"
#include "common/utf8.h"
#include "log/logger.h"
#include "service/import/import_wait.h"
#include "service/project/project_documents.h"

namespace veltrane::cli {
namespace {

log::LoggerPtr CliLog() { return log::GetLogger()->WithCategory("CLI"); }

JsonValue::Object DocumentJson(const document::Document& d) {
  JsonValue::Object o{{"id", d.ID},
                      {"name", d.Name},
                      {"path", d.Path},
                      {"type", document::DocTypeText(d.Type)},
                      {"format", d.Format},
                      {"size", d.Size},
                      {"wordCount", d.Metadata.WordCount},
                      {"pageCount", d.Metadata.PageCount},
                      {"imageCount", d.Metadata.ImageCount},
                      {"status", document::ParseStatusText(d.Status)}};
  // A failed document says why, or a script sees only that it failed; a done one says what of
  // it could not be read.
  if (d.Status == document::kParseStatusError) o.emplace("error", d.ErrorMsg);
  else if (d.Status == document::kParseStatusDone && !d.ErrorMsg.empty()) o.emplace("warning", d.ErrorMsg);
  return o;
}

// The stored record of a document whose parse ended "error": the record the import returned
// still says "pending" and holds no reason.
document::DocumentPtr FailedRecord(service::DocumentService& docs, const service::WaitedDocument& w) {
  if (w.parsed) return nullptr;
  auto stored = docs.GetDocument(w.imported.ID);
  if (!stored || !*stored || (*stored)->Status != document::kParseStatusError) return nullptr;
  return *stored;
}

// What an import command prints of a waited document.
document::DocumentPtr Printed(service::DocumentService& docs, const service::WaitedDocument& w) {
  document::DocumentPtr failed = FailedRecord(docs, w);
  return failed ? failed : w.Latest();
}

// The parse did not end "done" in time: the command goes on with the record the import
// returned, a copy the parse task no longer touches. Only a wait that ran out is called one.
void WarnWaitFailed(const document::Document& imported, const common::Error& error) {
  const char* what = error.Is(common::ErrorCode::kDeadlineExceeded) ? "等待文档解析超时" : "等待文档解析未成功";
  CliLog()->WarnWithFields(what, {{"docID", imported.ID},
                                                {"docName", imported.Name},
                                                {"docFormat", imported.Format},
                                                {"docSize", imported.Size},
                                                {"docStatus", document::ParseStatusText(imported.Status)},
                                                {"waitError", error}});
}

// A file the store failed, named with its reason.
StoreFailure FailureOf(const service::WaitedDocument& w) {
  const document::DocumentPtr shown = w.Latest();
  std::string name = w.imported.BidderID.empty() ? w.imported.Name : w.imported.BidderID + "/" + w.imported.Name;
  const bool recorded = shown->Status == document::kParseStatusError && !shown->ErrorMsg.empty();
  return {std::move(name), recorded ? shown->ErrorMsg : w.waitError ? w.waitError->message() : std::string()};
}

// An import refused for want of the store, not for what the file is.
bool RefusedByStore(const common::Error& e) { return e.Is(common::ErrorCode::kNotSaved); }

// A project that is not there fails the command before anything is read.
common::Status ProjectThere(service::DocumentService& docs, const std::string& projectID) {
  if (auto valid = service::CheckProjectID(projectID); !valid) return valid;
  return docs.CheckProject(projectID);
}

}  // namespace

common::Status CLIApp::documentLoadBidding(const std::vector<std::string>& args) {
  FlagSet fs("document load-bidding");
  std::string* project = fs.String("project", "", "项目ID（必填）");
  std::string* path = fs.String("path", "", "文件路径（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (project->empty() || path->empty()) {
    return common::Fail("项目ID和文件路径不能为空，请使用 --project 和 --path 参数");
  }
  if (auto there = ProjectThere(*docService_, *project); !there) return there;

  CliLog()->Infof("导入招标文件: project={}, path={}", *project, *path);
  auto waited = service::ImportAndWait(
      *docService_,
      service::ImportDocumentRequest{
          .ProjectID = *project, .FilePath = *path, .DocType = document::kDocTypeBidding},
      TenderImportPrinter(), parseTimeout());
  if (!waited) return common::FailWrap("导入招标文件失败", waited.error());
  if (waited->waitError) WarnWaitFailed(waited->imported, *waited->waitError);
  service::SettleForExit(*docService_, *waited, parseTimeout());
  service::RereadBeforePrint(*docService_, *waited, *project);
  // Held here: without a parsed record Latest() makes a fresh copy.
  const document::DocumentPtr latest = Printed(*docService_, *waited);
  const document::Document& result = *latest;
  CliLog()->Infof("文档导入完成: id={}, wordCount={}", result.ID, result.Metadata.WordCount);
  if (auto s = output(DocumentJson(result)); !s) return s;
  if (service::StorageFailed(*waited)) return StoreFailures({FailureOf(*waited)});
  return {};
}

common::Status CLIApp::documentLoadTender(const std::vector<std::string>& args) {
  FlagSet fs("document load-tender");
  std::string* project = fs.String("project", "", "项目ID（必填）");
  std::string* paths = fs.List("paths", "文件路径，多个用逗号分隔（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (project->empty() || paths->empty()) {
    return common::Fail("项目ID和文件路径不能为空，请使用 --project 和 --paths 参数");
  }
  if (auto there = ProjectThere(*docService_, *project); !there) return there;

  // Every comma cuts, and empty pieces are imported like the others: they fail on their own.
  std::vector<std::string> pieces = Split(*paths, ",");
  for (std::string& piece : pieces) piece = std::string(common::TrimSpace(piece));
  CliLog()->Infof("导入投标文件: project={}, count={}", *project, pieces.size());

  // One entry per piece: its refusal, or its waited document, printed once every wait is over.
  struct Piece {
    std::optional<common::Error> refused;
    std::optional<service::WaitedDocument> waited;
  };
  std::vector<Piece> done;
  done.reserve(pieces.size());
  // A file named twice is imported once; the repeat is listed with its reason.
  const auto earlier = common::EarlierMentions(pieces);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (earlier[i]) {
      done.push_back({common::Error(common::RepeatReason(pieces[*earlier[i]])), std::nullopt});
      continue;
    }
    auto waited = service::ImportAndWait(
        *docService_,
        service::ImportDocumentRequest{
            .ProjectID = *project, .FilePath = piece, .DocType = document::kDocTypeTender},
        BidImportPrinter(piece), parseTimeout());
    if (!waited) {
      CliLog()->Errorf("导入文件失败 {}: {}", piece, waited.error().message());
      done.push_back({waited.error(), std::nullopt});
      continue;
    }
    if (waited->waitError) WarnWaitFailed(waited->imported, *waited->waitError);
    service::SettleForExit(*docService_, *waited, parseTimeout());
    done.push_back({std::nullopt, std::move(*waited)});
  }

  JsonValue::Array results;
  std::vector<StoreFailure> failures;
  for (std::size_t i = 0; i < done.size(); ++i) {
    Piece& p = done[i];
    if (p.refused) {
      JsonValue::Object failed;
      failed.emplace("path", pieces[i]);
      failed.emplace("error", p.refused->message());
      results.emplace_back(std::move(failed));
      if (RefusedByStore(*p.refused)) failures.push_back({pieces[i], p.refused->message()});
      continue;
    }
    service::WaitedDocument& w = *p.waited;
    service::RereadBeforePrint(*docService_, w, *project);
    const document::DocumentPtr latest = Printed(*docService_, w);
    const document::Document& result = *latest;
    CliLog()->Infof("文档导入完成: {} (id={})", result.Name, result.ID);
    results.emplace_back(DocumentJson(result));
    if (service::StorageFailed(w)) failures.push_back(FailureOf(w));
  }
  if (auto s = output(std::move(results)); !s) return s;
  return StoreFailures(failures);
}

common::Status CLIApp::documentLoadArchive(const std::vector<std::string>& args) {
  FlagSet fs("document load-archive");
  std::string* project = fs.String("project", "", "项目ID（必填）");
  std::string* path = fs.String("path", "", "压缩包路径（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (project->empty() || path->empty()) {
    return common::Fail("项目ID和压缩包路径不能为空，请使用 --project 和 --path 参数");
  }
  if (auto there = ProjectThere(*docService_, *project); !there) return there;

  CliLog()->Infof("导入投标压缩包: project={}, path={}", *project, *path);
  auto waited = service::ImportArchiveAndWait(
      *docService_,
      service::ImportArchiveRequest{.ProjectID = *project, .ArchivePath = *path, .DocType = document::kDocTypeTender},
      parseTimeout());
  if (!waited) return common::FailWrap("导入压缩包失败", waited.error());
  const service::ImportArchiveResult* imported = &waited->imported;

  // An archive without documents prints "documents" as null, not [].
  JsonValue documents;
  if (!waited->documents.empty()) {
    JsonValue::Array entries;
    for (service::WaitedDocument& w : waited->documents) {
      service::SettleForExit(*docService_, w, parseTimeout());
      service::RereadBeforePrint(*docService_, w, *project);
      const document::Document& d = w.imported;
      // What the record keeps once the command is over.
      const document::ParseStatus status = w.settled ? w.settled->Status : d.Status;
      JsonValue::Object entry{{"id", d.ID}, {"name", d.Name}, {"status", document::ParseStatusText(status)}};
      if (w.parsed) {
        const document::Document& p = *w.parsed;
        entry["wordCount"] = p.Metadata.WordCount;
        entry["pageCount"] = p.Metadata.PageCount;
        entry["imageCount"] = p.Metadata.ImageCount;
        entry["status"] = document::ParseStatusText(p.Status);
      } else if (w.settled && w.settled->Status == document::kParseStatusError) {
        // A failed file is named with its bidder, so that a script can tell which bid to mend.
        entry["bidder"] = d.BidderID;
        entry["error"] = w.settled->ErrorMsg;
      }
      entries.emplace_back(std::move(entry));
    }
    documents = std::move(entries);
  }
  CliLog()->Infof("压缩包导入完成: 总文件={}, 成功={}, 失败={}", imported->TotalFiles,
                  imported->SuccessCount, imported->ErrorCount);
  if (auto s = output(JsonValue::Object{{"documents", std::move(documents)},
                                        {"errorCount", imported->ErrorCount},
                                        {"successCount", imported->SuccessCount},
                                        {"totalFiles", imported->TotalFiles}});
      !s) {
    return s;
  }
  std::vector<StoreFailure> failures;
  for (const auto& w : waited->documents) {
    if (service::StorageFailed(w)) failures.push_back(FailureOf(w));
  }
  return StoreFailures(failures);
}

common::Status CLIApp::documentList(const std::vector<std::string>& args) {
  FlagSet fs("document list");
  std::string* project = fs.String("project", "", "项目ID（必填）");
  std::string* type = fs.String("type", "", "文档类型过滤（bidding/tender），留空表示全部");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (project->empty()) return common::Fail("项目ID不能为空，请使用 --project 参数");
  if (auto valid = service::CheckProjectID(*project); !valid) return valid;

  CliLog()->Infof("查询文档列表: project={}, type={}", *project, *type);
  // Any other type is passed on as it is and matches nothing.
  auto docs = docService_->GetDocuments(*project, *type);
  if (!docs) return common::FailWrap("查询文档列表失败", docs.error());
  CliLog()->Infof("查询到 {} 个文档", docs->size());

  if (tableOutput()) {
    common::TabWriter table;
    table.Write("ID\t名称\t类型\t格式\t字数\t页数\t状态\n");
    table.Write("--\t----\t----\t----\t----\t----\t----\n");
    for (const document::DocumentPtr& d : *docs) {
      table.Row({d->ID, d->Name, document::DocTypeText(d->Type), d->Format, std::to_string(d->Metadata.WordCount),
                 std::to_string(d->Metadata.PageCount), document::ParseStatusText(d->Status)});
    }
    return WriteStdout(table.Flush());
  }
  JsonValue::Array list;
  list.reserve(docs->size());
  for (const document::DocumentPtr& d : *docs) {
    JsonValue::Object entry = DocumentJson(*d);
    entry.emplace("bidderId", d->BidderID);
    list.emplace_back(std::move(entry));
  }
  return output(std::move(list));
}

common::Status CLIApp::documentRemove(const std::vector<std::string>& args) {
  FlagSet fs("document remove");
  std::string* id = fs.String("id", "", "文档ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (id->empty()) return common::Fail("文档ID不能为空，请使用 --id 参数");

  CliLog()->Infof("移除文档: id={}", *id);
  if (auto removed = docService_->RemoveDocument(*id); !removed)
    return common::FailWrap("移除文档失败", removed.error());
  return output(SuccessObject(fmt::format("文档 {} 已移除", *id)));
}

common::Status CLIApp::documentClear(const std::vector<std::string>& args) {
  FlagSet fs("document clear");
  std::string* project = fs.String("project", "", "项目ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (project->empty()) return common::Fail("项目ID不能为空，请使用 --project 参数");
  if (auto valid = service::CheckProjectID(*project); !valid) return valid;

  CliLog()->Infof("清除项目下所有文档: project={}", *project);
  auto cleared = service::RemoveProjectDocuments(*docService_, *project);
  if (!cleared) return common::FailWrap("查询文档列表失败", cleared.error());
  std::string failures;
  for (const service::DocumentRemovalFailure& f : cleared->failures) {
    if (!failures.empty()) failures += "; ";
    failures += fmt::format("{}: {}", f.docName, f.error.message());
  }
  if (!failures.empty()) return common::Fail("部分文档删除失败: " + failures);
  const auto removed = static_cast<std::int64_t>(cleared->listed);
  return output(JsonValue::Object{{"message", fmt::format("已清除 {} 个文档", removed)},
                                  {"removed", removed},
                                  {"success", true}});
}

}  // namespace veltrane::cli
