// Importing one file: type checks, the "pending" record and its queued "parse" task.

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "parser/reader_choice.h"
#include "service/import/document_service_internal.h"

namespace veltrane::service {

namespace internal {

namespace {

// What a queued task works on. The run takes it, so the record and whatever it keeps alive are
// let go when the run ends, although the scheduler keeps the task itself for its queries; a
// task cancelled while queued lets go in its completion.
class TaskPayload {
 public:
  struct Run {
    document::DocumentPtr doc;
    TaskBody body;
    std::shared_ptr<const void> keepAlive;
  };
  explicit TaskPayload(Run run) : run_(std::move(run)) {}
  std::optional<Run> Take() {
    std::lock_guard lock(mu_);
    std::optional<Run> out;
    out.swap(run_);
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<Run> run_;
};

}  // namespace

common::Result<std::string> submitParseTask(const StatePtr& state, const std::string& projectID,
                                            document::DocumentPtr doc, TaskBody body,
                                            std::shared_ptr<const void> keepAlive) {
  const std::string docID = doc->ID;
  auto payload = std::make_shared<TaskPayload>(TaskPayload::Run{std::move(doc), std::move(body), std::move(keepAlive)});
  auto task = std::make_shared<core::Task>();
  task->ID = generateTaskID();
  task->Type = core::kTaskTypeParse;
  task->ProjectID = projectID;
  // The parse does not consult the task's context.
  task->Execute = [payload](const common::ContextPtr&, core::Task&) -> common::Status {
    auto run = payload->Take();
    if (!run) return {};
    return run->body(*run->doc);
  };
  // The completion comes after the body saved the record, also for a task cancelled while queued.
  std::weak_ptr<DocumentServiceState> weak = state;
  task->OnComplete = [payload, weak, docID](const std::any&, const std::optional<common::Error>& failure) {
    (void)payload->Take();
    if (auto owner = weak.lock()) owner->parses.End(docID, failure);
  };
  state->parses.Begin(docID);
  auto submitted = state->scheduler->Submit(task);
  if (!submitted) {
    (void)payload->Take();
    state->parses.End(docID);
  }
  return submitted;
}

}  // namespace internal

common::Result<document::Document> DocumentService::ImportDocumentWithProgress(const ImportDocumentRequest& req,
                                                                               ImportProgressCallback progress) {
  if (impl_->closing) {
    internal::ServiceLog(*impl_, req.ProjectID, "DOCUMENT")->WarnWithFields("程序正在关闭，拒绝导入", {{"filePath", req.FilePath}});
    return common::Fail(fmt::format("程序正在关闭，未导入: {}", req.FilePath), common::ErrorCode::kNotRunning);
  }
  auto recorded = RecordImport(req);
  if (!recorded) return recorded;
  return StartParse(*recorded, req.ProjectID, std::move(progress));
}

common::Result<document::Document> DocumentService::RecordImport(const ImportDocumentRequest& req) {
  internal::StatePtr state = impl_;
  auto L = internal::ServiceLog(*state, req.ProjectID, "DOCUMENT");

  // A pipe or a device would block the reader or never end; only regular files are documents.
  if (auto kind = state->env->Stat(req.FilePath); kind && kind->kind != common::FileKind::kRegular) {
    L->WarnWithFields("不是普通文件，拒绝导入", {{"filePath", req.FilePath}});
    return common::Fail(fmt::format("不是普通文件，无法导入: {}", req.FilePath), common::ErrorCode::kUnsupportedFormat);
  }
  const parser::Detection detection = state->detector->Detect(req.FilePath);
  if (detection.error) {
    L->ErrorWithFields("检测文件类型失败", {{"filePath", req.FilePath}, {"error", *detection.error}});
    return common::FailWrap("检测文件类型失败", *detection.error);
  }
  const parser::FileType kind = detection.type;
  const std::string fileType(parser::FileTypeText(kind));
  if (!state->detector->IsSupported(kind)) {
    L->WarnWithFields("不支持的文件格式", {{"filePath", req.FilePath}, {"fileType", fileType}});
    return common::Fail(fmt::format("不支持的文件格式: {}", fileType), common::ErrorCode::kUnsupportedFormat);
  }
  if (parser::IsLegacyKind(kind) && !state->converterAvailable()) {
    L->WarnWithFields("LibreOffice不可用，拒绝导入旧版格式文档", {{"filePath", req.FilePath}, {"fileType", fileType}});
    return common::Fail(internal::kLegacyNeedsLibreOffice);
  }
  L->InfoWithFields("开始导入文档", {{"filePath", req.FilePath},
                                     {"fileType", fileType},
                                     {"docType", document::DocTypeText(req.DocType)},
                                     {"projectID", req.ProjectID}});

  document::Document doc;
  doc.ID = internal::generateDocID();
  doc.Name = common::filepath::Base(req.FilePath);
  doc.Path = req.FilePath;
  doc.Type = req.DocType;
  doc.Format = fileType;
  const auto info = state->env->Stat(req.FilePath);
  doc.Size = info ? info->size : 0;
  doc.Status = document::kParseStatusPending;
  if (auto s = state->docStore->Save(doc, req.ProjectID); !s) {
    L->ErrorWithFields("保存文档记录失败", {{"docID", doc.ID}, {"filePath", req.FilePath}, {"error", s.error()}});
    return std::unexpected(common::Error::Wrap("保存文档记录失败", s.error(), common::ErrorCode::kNotSaved));
  }
  state->parses.Claim(doc.ID);
  L->InfoWithFields("文档记录已创建", {{"docID", doc.ID}, {"docName", doc.Name}, {"fileType", fileType}});
  // Recorded before any submission: a fast task could otherwise end before this write, which
  // would leave a finished document in "queued". Every later full save clears it. A record
  // whose parse never starts (the program closed first) is parsed at the next start.
  (void)state->docStore->UpdateParsePhase(doc.ID, "queued");
  return doc;
}

common::Result<document::Document> DocumentService::StartParse(const document::Document& recorded,
                                                               const std::string& projectID,
                                                               ImportProgressCallback progress) {
  internal::StatePtr state = impl_;
  auto L = internal::ServiceLog(*state, projectID, "DOCUMENT");
  if (state->closing) {
    L->WarnWithFields("程序正在关闭，文档将在下次启动时解析", {{"docID", recorded.ID}});
    return common::Fail(fmt::format("程序正在关闭，下次启动时导入: {}", recorded.Path), common::ErrorCode::kNotRunning);
  }
  auto doc = std::make_shared<document::Document>(recorded);
  // The caller keeps its copy; from the submission on, the task owns the record.
  auto taskID = internal::submitParseTask(
      state, projectID, doc,
      [state, projectID, progress = std::move(progress)](document::Document& d) {
        return internal::parseDocumentWithProgress(state, d, projectID, progress);
      });
  if (!taskID && state->closing) {
    // The shut-down held the scheduler meanwhile: the record stays "pending" for the next start.
    L->WarnWithFields("程序正在关闭，文档将在下次启动时解析", {{"docID", doc->ID}, {"error", taskID.error()}});
    return common::FailWrap("提交解析任务失败", taskID.error());
  }
  if (!taskID) {
    doc->Status = document::kParseStatusError;
    doc->ErrorMsg = fmt::format("提交解析任务失败: {}", taskID.error().message());
    (void)state->docStore->Update(*doc);
    L->ErrorWithFields("提交解析任务失败", {{"docID", doc->ID}, {"error", taskID.error()}});
    return common::FailWrap("提交解析任务失败", taskID.error());
  }
  L->InfoWithFields("文档解析任务已提交", {{"docID", doc->ID}, {"taskID", *taskID}});
  return recorded;
}

}  // namespace veltrane::service
