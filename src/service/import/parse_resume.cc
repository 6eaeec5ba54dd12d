// Parses cut off by the program's shut-down: their documents are left "pending" and parsed
// again at the next start, instead of ending as failures or staying unfinished for good.
#include <fmt/format.h>

#include "service/import/document_service_internal.h"

namespace veltrane::service {

namespace internal {

void leaveForNextStart(const DocumentServiceState& state, const std::string& projectID, const std::string& docID) {
  auto L = ServiceLog(state, projectID, "PARSER");
  if (recordGone(state, docID)) return;
  auto status = state.docStore->UpdateStatus(docID, document::kParseStatusPending, "");
  if (status) status = state.docStore->UpdateParsePhase(docID, "queued");
  if (!status) {
    L->WarnWithFields("保存中断的解析失败", {{"docID", docID}, {"error", status.error()}});
    return;
  }
  L->InfoWithFields("程序关闭，解析未完成，下次启动时重新解析", {{"docID", docID}});
}

}  // namespace internal

void DocumentService::BeginClose() {
  impl_->closing = true;
  impl_->parses.Close();
}

void DocumentService::LeaveUnfinishedForNextStart() {
  for (const std::string& docID : impl_->parses.Unfinished()) {
    auto stored = impl_->docStore->GetByID(docID);
    if (!stored) continue;
    const document::ParseStatus s = (*stored)->Status;
    if (s != document::kParseStatusPending && s != document::kParseStatusParsing) continue;
    auto project = impl_->docStore->GetProjectID(docID);
    internal::leaveForNextStart(*impl_, project ? *project : std::string(), docID);
  }
}

common::Status DocumentService::ParseAgain(const document::Document& stored, const std::string& projectID) {
  internal::StatePtr state = impl_;
  auto L = internal::ServiceLog(*state, projectID, "DOCUMENT");
  auto doc = std::make_shared<document::Document>(stored);
  doc->Status = document::kParseStatusPending;
  doc->ErrorMsg.clear();
  doc->ParsePhase.clear();
  auto taskID = internal::submitParseTask(state, projectID, doc, [state, projectID](document::Document& d) {
    return internal::parseDocumentWithProgress(state, d, projectID, nullptr);
  });
  if (!taskID) {
    const std::string message = fmt::format("提交解析任务失败: {}", taskID.error().message());
    (void)state->docStore->UpdateStatus(doc->ID, document::kParseStatusError, message);
    L->ErrorWithFields("提交解析任务失败", {{"docID", doc->ID}, {"error", taskID.error()}});
    return common::FailWrap("提交解析任务失败", taskID.error());
  }
  L->InfoWithFields("上次关闭时中断的文档重新解析", {{"docID", doc->ID}, {"docName", doc->Name}, {"taskID", *taskID}});
  return {};
}

}  // namespace veltrane::service
