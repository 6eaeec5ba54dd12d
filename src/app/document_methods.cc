// The document face: imports that wait for each parse and report one rising progress figure
// per call, and the open project's document list, removal and a diagnostic of stored counts.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/parse_failure_reason.h"
#include "app/face_methods.h"
#include "app/records.gen.h"
#include "app/same_bytes.h"
#include "common/ascii.h"
#include "common/clock.h"
#include "common/filepath.h"
#include "service/import/import_ahead.h"
#include "service/import/import_wait.h"
#include "storage/record_json.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;
using document::Document;

log::LoggerPtr DocLog(const App& app) { return app.logger()->WithCategory("DOCUMENT"); }

using common::MsSince;

// The row of a document for the page; `errorMsg` is the user's reason for a failed reading (the
// readers' own account is in the log) or what of a done one could not be read, left out when empty,
// as is `duplicateOf`, the name of a document with the same bytes.
// The advice on a stored document that is not finished and that nothing in this process parses.
constexpr std::string_view kNotParsedHere =
    "本窗口未在解析此文档（另一个 Veltrane 窗口或命令可能正在使用数据目录）：关闭它们后重新启动本程序即可继续解析";

// `advice`, when given, stands where the reason of a failure would.
void WriteDocumentDTO(const App& app, JsonWriter& w, const Document& d, std::string_view advice = {},
                      std::string_view duplicateOf = {}) {
  const auto& m = d.Metadata;
  if (d.Status == document::kParseStatusDone && m.WordCount == 0 && m.PageCount == 0) {
    app.logger()->WithCategory("APP")->WarnWithFields(
        "文档已解析完成但元数据仍为0（异常）",
        {{"docID", d.ID}, {"docName", d.Name}, {"status", document::ParseStatusText(d.Status)}, {"wordCount", m.WordCount},
         {"pageCount", m.PageCount}, {"imageCount", m.ImageCount}, {"format", d.Format}, {"size", d.Size}});
  }
  // A done document's note is its reader's own sentence for the user (what could not be read).
  const std::string reason = !advice.empty()                         ? std::string(advice)
                             : d.Status == document::kParseStatusDone ? d.ErrorMsg
                                                                      : ParseFailureReason(d.ErrorMsg, d.Format);
  WriteJson(w, wire::DocumentDTO{.id = d.ID,
                                 .name = d.Name,
                                 .path = d.Path,
                                 .type = d.Type,
                                 .format = d.Format,
                                 .size = d.Size,
                                 .wordCount = m.WordCount,
                                 .pageCount = m.PageCount,
                                 .imageCount = m.ImageCount,
                                 .bidderId = d.BidderID,
                                 .bidderName = "",
                                 .status = d.Status,
                                 .errorMsg = wire::OmitWhenEmpty(reason),
                                 .duplicateOf = wire::OmitWhenEmpty(duplicateOf)});
}

// `duplicates`, when given, holds each row's `duplicateOf`.
void WriteRows(const App& app, JsonWriter& w, const std::vector<Document>& rows,
               const std::vector<std::string>* duplicates = nullptr) {
  if (rows.empty()) return;  // null
  w.BeginArray();
  for (std::size_t k = 0; k < rows.size(); ++k) WriteDocumentDTO(app, w, rows[k], {}, duplicates ? (*duplicates)[k] : "");
  w.EndArray();
}

// The row of a file the service refused: no identifier, since nothing was stored, and the
// refusal as its failure, so the page can name the file with its reason.
Document RefusedRow(App& app, const std::string& path, const common::Error& error) {
  Document d;
  d.Name = common::filepath::Base(path);
  d.Path = path;
  d.Type = document::kDocTypeTender;
  d.Status = document::kParseStatusError;
  // The kind the user sees in the name, for the reason of a refused type.
  d.Format = common::LowerAscii(common::filepath::Ext(path));
  if (!d.Format.empty()) d.Format.erase(0, 1);
  const auto info = app.env.Stat(path);
  d.Size = info ? info->size : 0;
  if (!info) {
    d.ErrorMsg = "文件不存在或无法读取";
  } else if (info->kind == common::FileKind::kRegular && info->size == 0) {
    d.ErrorMsg = "文件为空";
  } else {
    d.ErrorMsg = error.message();
  }
  return d;
}

std::chrono::milliseconds ParseTimeout(const App& app) {
  return service::ParseTimeoutDuration(app.GetSystemConfig().parseTimeoutSeconds);
}

struct Waited {
  Document row;
  std::optional<common::Error> waitError;  // set when the row is unfinished
};

// Waits for an accepted document. A failed wait is no failure: the row is the stored state,
// or the record the import returned when that cannot be read either.
Waited WaitForDocument(const App& app, const Document& imported) {
  service::WaitedDocument waited = service::WaitForImported(*app.docService, imported, ParseTimeout(app));
  if (waited.parsed) return {*waited.parsed, std::nullopt};
  const common::Error& err = *waited.waitError;
  Waited out{imported, err};
  if (auto stored = app.docService->GetDocument(imported.ID); stored && *stored) out.row = **stored;
  // The parse is over but the store could not take its outcome: the row says so.
  if (waited.NotSaved() && out.row.Status != document::kParseStatusError) {
    out.row.Status = document::kParseStatusError;
    out.row.ErrorMsg = err.message();
  }
  return out;
}

// One call's progress: the running maximum and the sending of each event share one lock, so a
// call's events never fall. Owned by every callback of the call, which may outlive it.
struct ImportProgress {
  std::shared_ptr<EventSink> sink;
  std::mutex mu;
  int maximum = 0;

  void Send(const std::string& docId, const std::string& fileName, int progress, const std::string& stage,
            const std::string& message, std::int64_t words, std::int64_t images, int fileIndex, int totalFiles,
            bool onlyWhenRising) {
    std::lock_guard lock(mu);
    if (onlyWhenRising && maximum >= progress) return;
    if (progress >= maximum) maximum = progress;
    JsonWriter w;
    WriteJson(w, wire::ImportProgressEvent{.docId = docId,
                                           .fileName = fileName,
                                           .progress = maximum,
                                           .stage = stage,
                                           .message = message,
                                           .wordCount = words,
                                           .imageCount = images,
                                           .fileIndex = fileIndex,
                                           .totalFiles = totalFiles});
    sink->Emit("document:import:progress", w.Take());
  }
};

std::string EventDocID() {
  return fmt::format("doc_{}", common::SystemClock().Now().UnixNano());
}

log::Fields UnfinishedFields(const Waited& w) {
  return {{"docID", w.row.ID},
          {"docName", w.row.Name},
          {"docFormat", w.row.Format},
          {"docSize", w.row.Size},
          {"docStatus", document::ParseStatusText(w.row.Status)},
          {"parsePhase", w.row.ParsePhase},
          {"docErrorMsg", w.row.ErrorMsg},
          {"waitError", *w.waitError}};
}

log::Fields ParsedFields(const Document& d) {
  return {{"docID", d.ID},
          {"docName", d.Name},
          {"wordCount", d.Metadata.WordCount},
          {"pageCount", d.Metadata.PageCount},
          {"imageCount", d.Metadata.ImageCount}};
}

// An import whose project was deleted while it ran has nothing to show: its documents went with
// the project, so the call fails instead of returning their rows.
Status ProjectGone(const App& app, const std::string& projectID, const common::Stopwatch& start) {
  auto there = OpenProjectStillThere(app, projectID);
  if (!there) {
    DocLog(app)->ErrorWithFields("导入期间项目已被删除",
                                 {{"projectID", projectID}, {"error", there.error()}, {"duration_ms", MsSince(start)}});
  }
  return there;
}

// The project's documents as they stand, which the files of an import may repeat; a tender
// document is named as one, since its text is taken out of every pair.
SameBytes ProjectFiles(App& app, const std::string& projectID) {
  SameBytes same(app.env);
  if (auto docs = app.docService->GetDocuments(projectID, "")) {
    for (auto it = docs->rbegin(); it != docs->rend(); ++it) {
      const Document& d = **it;
      same.Add(d.Path, d.Size, d.Type == document::kDocTypeBidding ? d.Name + "（招标文件）" : d.Name);
    }
  }
  return same;
}

Status LoadBidding(App& app, const std::string& filePath, JsonWriter& w) {
  auto log = DocLog(app);
  auto project = OpenProjectID(app);
  if (!project) {
    log->Warnf("加载招标文件失败: {}", project.error().message());
    return std::unexpected(project.error());
  }
  const common::Stopwatch start;
  log->InfoWithFields("加载招标文件开始", {{"projectID", *project}, {"filePath", filePath}, {"docType", "bidding"}});
  auto progress = std::make_shared<ImportProgress>();
  progress->sink = app.events;
  const std::string docId = EventDocID();
  const std::string fileName = common::filepath::Base(filePath);
  SameBytes same = ProjectFiles(app, *project);
  auto imported = app.docService->ImportDocumentWithProgress(
      {.ProjectID = *project, .FilePath = filePath, .DocType = document::kDocTypeBidding},
      [progress, docId, fileName](const std::string& stage, int percent, const std::string& message,
                                  std::int64_t words, std::int64_t images) {
        progress->Send(docId, fileName, percent, stage, message, words, images, 0, 1, false);
      });
  if (!imported) {
    log->ErrorWithFields("加载招标文件失败", {{"projectID", *project},
                                              {"filePath", filePath},
                                              {"error", imported.error()},
                                              {"duration_ms", MsSince(start)}});
    return std::unexpected(imported.error());
  }
  Waited waited = WaitForDocument(app, *imported);
  if (auto gone = ProjectGone(app, *project, start); !gone) return gone;
  progress->Send(docId, fileName, 100, "completed", "导入完成", 0, 0, 0, 1, true);
  if (waited.waitError) {
    auto fields = UnfinishedFields(waited);
    fields.erase("docErrorMsg");
    fields.insert_or_assign("duration_ms", MsSince(start));
    log->WarnWithFields("加载招标文件等待解析超时，返回未完成文档", fields);
  } else {
    auto fields = ParsedFields(waited.row);
    fields.insert_or_assign("duration_ms", MsSince(start));
    log->InfoWithFields("加载招标文件成功", fields);
  }
  // A tender document that repeats a bid would take all of that bid's text out of its pairs.
  const std::string duplicateOf = same.Earlier(waited.row.Path, waited.row.Size).value_or("");
  WriteDocumentDTO(app, w, waited.row, {}, duplicateOf);
  return {};
}

Status LoadTenders(App& app, const std::vector<std::string>& paths, JsonWriter& w) {
  auto log = DocLog(app);
  auto project = OpenProjectID(app);
  if (!project) {
    log->Warnf("加载投标文件失败: {}", project.error().message());
    return std::unexpected(project.error());
  }
  const common::Stopwatch start;
  const int n = static_cast<int>(paths.size());
  log->InfoWithFields("加载投标文件开始",
                      {{"projectID", *project}, {"fileCount", n}, {"filePaths", paths}, {"docType", "tender"}});
  auto progress = std::make_shared<ImportProgress>();
  progress->sink = app.events;
  std::vector<Document> rows;
  std::vector<std::string> duplicates;  // per row
  int successCount = 0;
  int errorCount = 0;
  // The project's documents as they were before this call, which its files may repeat.
  SameBytes same = ProjectFiles(app, *project);
  // The files are queued ahead of the one waited for, so several are read and converted at
  // once; each one's events are sent, and its row taken, in the order given.
  struct Entry {
    std::string docId, fileName;
    std::shared_ptr<service::HeldProgress> held;
    common::Result<Document> imported = common::Fail("");
  };
  std::vector<Entry> entries(paths.size());
  // Every chosen file is recorded before the first parse starts: a close during the import
  // leaves the rest "pending", and the next start imports them.
  for (std::size_t k = 0; k < paths.size(); ++k) {
    entries[k].imported = app.docService->RecordImport(
        {.ProjectID = *project, .FilePath = paths[k], .DocType = document::kDocTypeTender});
  }
  service::RunAhead(
      paths.size(), service::ImportsAhead(),
      [&](std::size_t k) {
        const int i = static_cast<int>(k);
        const std::string& path = paths[k];
        Entry& e = entries[k];
        e.docId = EventDocID();
        e.fileName = common::filepath::Base(path);
        log->InfoWithFields("导入投标文件中",
                            {{"fileIndex", i + 1}, {"totalFiles", n}, {"filePath", path}, {"fileName", e.fileName}});
        e.held = service::HeldProgress::Make(
            [progress, docId = e.docId, fileName = e.fileName, i, n](const std::string& stage, int percent,
                                                                     const std::string& message, std::int64_t words,
                                                                     std::int64_t images) {
              progress->Send(docId, fileName, MapBatchProgress(percent, i, n), stage, message, words, images, i, n,
                             false);
            });
        if (e.imported) e.imported = app.docService->StartParse(*e.imported, *project, e.held->Callback());
        return true;
      },
      [&](std::size_t k) {
        const int i = static_cast<int>(k);
        Entry& e = entries[k];
        e.held->Release();
        if (!e.imported) {
          log->ErrorWithFields("导入投标文件失败", {{"fileIndex", i + 1}, {"filePath", paths[k]}, {"error", e.imported.error()}});
          ++errorCount;
          rows.push_back(RefusedRow(app, paths[k], e.imported.error()));
          duplicates.emplace_back();
          return true;
        }
        const int end = (i * 100 + 100) / n;
        Waited waited = WaitForDocument(app, *e.imported);
        progress->Send(e.docId, e.fileName, i == n - 1 ? 100 : end, "completed", "导入完成", 0, 0, i, n, true);
        if (waited.waitError) {
          auto fields = UnfinishedFields(waited);
          fields.insert_or_assign("fileIndex", i + 1);
          fields.insert_or_assign("totalFiles", n);
          log->WarnWithFields("投标文件等待解析超时", fields);
        } else {
          auto fields = ParsedFields(waited.row);
          fields.insert_or_assign("fileIndex", i + 1);
          log->InfoWithFields("导入投标文件成功", fields);
          ++successCount;
        }
        const Document& row = waited.row;
        duplicates.push_back(same.Earlier(row.Path, row.Size).value_or(""));
        same.Add(row.Path, row.Size, row.Name);
        rows.push_back(std::move(waited.row));
        return true;
      });
  if (auto gone = ProjectGone(app, *project, start); !gone) return gone;
  log->InfoWithFields("加载投标文件完成", {{"projectID", *project},
                                           {"totalFiles", n},
                                           {"successCount", successCount},
                                           {"errorCount", errorCount},
                                           {"duration_ms", MsSince(start)}});
  WriteRows(app, w, rows, &duplicates);
  return {};
}

Status LoadArchive(App& app, const std::string& archivePath, JsonWriter& w) {
  auto log = DocLog(app);
  auto project = OpenProjectID(app);
  if (!project) {
    log->Warnf("加载投标压缩包失败: {}", project.error().message());
    return std::unexpected(project.error());
  }
  const common::Stopwatch start;
  log->InfoWithFields("加载投标压缩包开始",
                      {{"projectID", *project}, {"archivePath", archivePath}, {"docType", "tender"}});
  auto result = app.docService->ImportArchive(
      {.ProjectID = *project, .ArchivePath = archivePath, .DocType = document::kDocTypeTender});
  if (!result) {
    log->ErrorWithFields("加载投标压缩包失败",
                         {{"archivePath", archivePath}, {"error", result.error()}, {"duration_ms", MsSince(start)}});
    return std::unexpected(result.error());
  }
  log->InfoWithFields("压缩包处理完成，等待文档解析", {{"totalFiles", result->TotalFiles},
                                                       {"successCount", result->SuccessCount},
                                                       {"errorCount", result->ErrorCount},
                                                       {"bidderCount", result->Bidders.size()},
                                                       {"docCount", result->Documents.size()}});
  std::vector<Document> rows;
  int parsed = 0;
  int timedOut = 0;
  for (const Document& doc : result->Documents) {
    Waited waited = WaitForDocument(app, doc);
    if (waited.waitError) {
      log->WarnWithFields("压缩包文档等待解析超时", UnfinishedFields(waited));
      ++timedOut;
    } else {
      log->InfoWithFields("压缩包文档解析完成", ParsedFields(waited.row));
      ++parsed;
    }
    rows.push_back(std::move(waited.row));
  }
  if (auto gone = ProjectGone(app, *project, start); !gone) return gone;
  log->InfoWithFields("加载投标压缩包完成", {{"projectID", *project},
                                             {"archivePath", archivePath},
                                             {"totalFiles", result->TotalFiles},
                                             {"successCount", result->SuccessCount},
                                             {"parsedSuccessCount", parsed},
                                             {"parsedTimeoutCount", timedOut},
                                             {"bidderCount", result->Bidders.size()},
                                             {"duration_ms", MsSince(start)}});
  WriteRows(app, w, rows);
  return {};
}

Status ClearAll(App& app) {
  auto log = DocLog(app);
  auto project = OpenProjectID(app);
  if (!project) {
    log->Warnf("清除所有文档失败: {}", project.error().message());
    return std::unexpected(project.error());
  }
  auto docs = app.docService->GetDocuments(*project, "");
  if (!docs) {
    log->ErrorWithFields("清除所有文档失败: 获取文档列表失败", {{"projectID", *project}, {"error", docs.error()}});
    return std::unexpected(docs.error());
  }
  log->InfoWithFields("清除所有文档开始", {{"projectID", *project}, {"docCount", docs->size()}});
  for (const auto& d : *docs) {
    if (auto s = app.docService->RemoveDocument(d->ID); !s) {
      log->ErrorWithFields("清除文档失败", {{"docID", d->ID}, {"error", s.error()}});
      return s;
    }
  }
  log->InfoWithFields("清除所有文档完成", {{"projectID", *project}, {"docCount", docs->size()}});
  return {};
}

Status DebugInfo(App& app, const std::string& docID, JsonWriter& w) {
  auto raw = app.docService->GetRawMetadata(docID);
  if (!raw) return common::FailWrap("查询原始元数据失败", raw.error());
  std::int64_t jsonWC = 0, jsonPC = 0, jsonIC = 0;
  if (auto meta = storage::DecodeMetadata(raw->JSON)) {
    jsonWC = meta->WordCount;
    jsonPC = meta->PageCount;
    jsonIC = meta->ImageCount;
  }
  auto doc = app.docService->GetDocument(docID);
  if (!doc) return common::FailWrap("查询文档失败", doc.error());
  if (!*doc) return common::Fail("文档不存在: " + docID);
  const Document& d = **doc;
  const auto& m = d.Metadata;
  // The counts as the column, the stored metadata and the record hold them: where they differ,
  // one of the steps between them lost a count.
  const auto counts = [](std::int64_t words, std::int64_t pages, std::int64_t images) {
    return fmt::format("WC={} PC={} IC={}", words, pages, images);
  };
  DocLog(app)->InfoWithFields("文档调试信息", {{"docID", d.ID},
                                               {"name", d.Name},
                                               {"status", document::ParseStatusText(d.Status)},
                                               {"columns", counts(raw->WordCount, raw->PageCount, raw->ImageCount)},
                                               {"json", counts(jsonWC, jsonPC, jsonIC)},
                                               {"meta", counts(m.WordCount, m.PageCount, m.ImageCount)}});
  WriteJson(w, wire::DebugDocumentInfo{.docId = d.ID,
                                       .docName = d.Name,
                                       .status = document::ParseStatusText(d.Status),
                                       .format = d.Format,
                                       .size = d.Size,
                                       .colWordCount = raw->WordCount,
                                       .colPageCount = raw->PageCount,
                                       .colImageCount = raw->ImageCount,
                                       .metaWordCount = m.WordCount,
                                       .metaPageCount = m.PageCount,
                                       .metaImageCount = m.ImageCount,
                                       // The record's counts are the document's own, copied by the row conversion.
                                       .dtoWordCount = m.WordCount,
                                       .dtoPageCount = m.PageCount,
                                       .dtoImageCount = m.ImageCount,
                                       .jsonWordCount = jsonWC,
                                       .jsonPageCount = jsonPC,
                                       .jsonImageCount = jsonIC,
                                       .metadataJson = std::string_view(raw->JSON).substr(0, 500)});
  return {};
}

}  // namespace

int MapBatchProgress(int percent, int fileIndex, int fileCount) {
  const int base = fileIndex * 100 / fileCount;
  const int span = (fileIndex * 100 + 100) / fileCount - base;
  return base + static_cast<int>(static_cast<double>(percent) / 100.0 * static_cast<double>(span));
}

void RegisterDocumentMethods(MethodRegistry& r, App& app) {
  r.Add("LoadBiddingDocument", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto path = a.String(0);
    if (!path) return std::unexpected(path.error());
    return LoadBidding(app, *path, w);
  });
  r.Add("LoadTenderDocuments", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto paths = a.StringList(0);
    if (!paths) return std::unexpected(paths.error());
    return LoadTenders(app, *paths, w);
  });
  r.Add("LoadTenderArchive", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto path = a.String(0);
    if (!path) return std::unexpected(path.error());
    return LoadArchive(app, *path, w);
  });
  r.Add("RemoveDocument", 1, [&app](const Args& a, JsonWriter&) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    std::string project;
    {
      std::shared_lock lock(app.stateMu);
      project = app.currentProjectID;
    }
    auto log = DocLog(app);
    log->InfoWithFields("移除文档", {{"docID", *id}, {"projectID", project}});
    if (auto s = app.docService->RemoveDocument(*id); !s) {
      log->ErrorWithFields("移除文档失败", {{"docID", *id}, {"error", s.error()}});
      return s;
    }
    return {};
  });
  r.Add("GetDocumentList", 0, [&app](const Args&, JsonWriter& w) -> Status {
    auto project = OpenProjectID(app);
    if (!project) return std::unexpected(project.error());
    auto docs = app.docService->GetDocuments(*project, "");
    if (!docs) return std::unexpected(docs.error());
    std::vector<Document> rows;
    auto appLog = app.logger()->WithCategory("APP");
    for (const auto& d : *docs) {
      appLog->DebugWithFields("GetDocumentList DTO", {{"docID", d->ID},
                                                      {"docName", d->Name},
                                                      {"status", document::ParseStatusText(d->Status)},
                                                      {"wordCount", d->Metadata.WordCount},
                                                      {"pageCount", d->Metadata.PageCount}});
      rows.push_back(*d);
    }
    if (rows.empty()) return {};  // null
    // A row still on its way says so only while this process is parsing it; otherwise it says
    // what the user can do.
    w.BeginArray();
    for (const auto& d : rows) {
      const bool unfinished = d.Status == document::kParseStatusPending || d.Status == document::kParseStatusParsing;
      WriteDocumentDTO(app, w, d, unfinished && !app.docService->ParseTakenOn(d.ID) ? kNotParsedHere : "");
    }
    w.EndArray();
    return {};
  });
  r.Add("ClearAllDocuments", 0, [&app](const Args&, JsonWriter&) -> Status { return ClearAll(app); });
  r.Add("DebugGetDocumentInfo", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    return DebugInfo(app, *id, w);
  });
}

}  // namespace veltrane::app
