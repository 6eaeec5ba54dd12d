// Parses cut off by the program's shut-down: their documents are left "pending" and parsed
// again at the next start, instead of ending as failures or staying unfinished for good; and
// failures whose records could not take them, kept for the next start.
#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/temp_dir.h"
#include "service/import/document_service_internal.h"
#include "service/process_scratch.h"

namespace veltrane::service {

namespace internal {

// Puts an unfinished record back to "pending" with no reason and the phase "queued". A removed
// record is left alone. A store failure is logged but not returned, so callers cannot tell that
// the record kept its old status.
void leaveForNextStart(const DocumentServiceState& state, const std::string& projectID, const std::string& docID) {
  auto L = ServiceLog(state, projectID, "PARSER");
  if (recordGone(state, docID)) return;
  auto status = state.docStore->UpdateStatus(docID, document::kParseStatusPending, "");
  // The phase is written only if the status was, so "queued" never stands beside a status that was
  // not reset.
  if (status) status = state.docStore->UpdateParsePhase(docID, "queued");
  if (!status) {
    L->WarnWithFields("保存中断的解析失败", {{"docID", docID}, {"error", status.error()}});
    return;
  }
  L->InfoWithFields("程序关闭，解析未完成，下次启动时重新解析", {{"docID", docID}});
}

// Tries the small status update, then the same update once more after freeing scratch space, and
// last leaves the reason outside the record through LeaveFailureForNextStart.
void recordFailure(const DocumentServiceState& state, const std::string& projectID, const std::string& docID,
                   const std::string& reason) {
  auto L = ServiceLog(state, projectID, "PARSER");
  auto marked = state.docStore->UpdateStatus(docID, document::kParseStatusError, reason);
  if (!marked) {
    // The preview's work folder lies on the data folder's disk until its delayed removal.
    (void)state.env->RemoveAll(common::filepath::Join({state.env->ScratchRoot(), "vt_convert_" + docID}));
    marked = state.docStore->UpdateStatus(docID, document::kParseStatusError, reason);
  }
  // The phase is cleared once the failure stands; if that write fails, the status and reason are
  // still stored.
  if (marked) {
    (void)state.docStore->UpdateParsePhase(docID, "");
    return;
  }
  L->ErrorWithFields("记录解析失败状态失败", {{"docID", docID}, {"error", marked.error()}});
  if (auto left = LeaveFailureForNextStart(*state.env, state.dataDir, docID, reason); !left)
    L->ErrorWithFields("保留解析失败原因失败", {{"docID", docID}, {"errorMsg", reason}, {"error", left.error()}});
}

}  // namespace internal

void DocumentService::BeginClose() {
  // Set before the queue closes, so that a parse failing because of the closing finds the flag in
  // SaveFailure and leaves its record "pending" instead of "error".
  impl_->closing = true;
  impl_->parses.Close();
}

void DocumentService::LeaveUnfinishedForNextStart() {
  for (const std::string& docID : impl_->parses.Unfinished()) {
    auto stored = impl_->docStore->GetByID(docID);
    if (!stored) continue;
    const document::ParseStatus s = (*stored)->Status;
    // A task still listed as unfinished may already have stored its outcome; resetting "done" or
    // "error" would lose it.
    if (s != document::kParseStatusPending && s != document::kParseStatusParsing) continue;
    auto project = impl_->docStore->GetProjectID(docID);
    // When the project lookup fails the record is reset all the same; leaveForNextStart uses the
    // project ID for its logger alone.
    internal::leaveForNextStart(*impl_, project ? *project : std::string(), docID);
  }
}

common::Status DocumentService::ParseAgain(const document::Document& stored, const std::string& projectID) {
  internal::StatePtr state = impl_;
  auto L = internal::ServiceLog(*state, projectID, "DOCUMENT");
  // The task works on its own copy, so the caller's record stays unchanged.
  auto doc = std::make_shared<document::Document>(stored);
  doc->Status = document::kParseStatusPending;
  doc->ErrorMsg.clear();
  doc->ParsePhase.clear();
  // State and project ID are captured by value because the task may run after this call has
  // returned. Nobody follows this parse, hence the null progress callback.
  auto taskID = internal::submitParseTask(state, projectID, doc, [state, projectID](document::Document& d) {
    return internal::parseDocumentWithProgress(state, d, projectID, nullptr);
  });
  // Without a task nothing would move the record on from "pending", so the refusal is stored as
  // its failure.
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
