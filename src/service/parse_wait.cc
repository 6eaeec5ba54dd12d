// Following a parse through the stored record until it is "done", "error" or the time is up.
#include <thread>

#include <fmt/format.h>

#include "service/document_service_internal.h"

namespace veltrane::service {

// Reads the record at once and then again after each pause, until a read fails, the status is
// final or the time is up. It blocks the calling thread and only reads: running out of time
// neither stops the parse nor changes its record.
common::Result<document::DocumentPtr> DocumentService::WaitForParseComplete(const std::string& docID,
                                                                            std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  auto L = log::GetLogger()->WithCategory("DOCUMENT");
  // A steady clock, so setting the system time during a wait neither shortens nor extends it.
  const auto start = steady_clock::now();
  std::int64_t pollCount = 0;
  // Both outlive the single read: prevStatus to notice a change, lastErrorMsg so that the time-out
  // log can still show a message the record has since lost.
  std::string prevStatus, lastErrorMsg;
  const double timeoutSec = duration<double>(timeout).count();
  for (;;) {
    auto got = impl_->docStore->GetByID(docID);
    ++pollCount;
    const auto elapsed = steady_clock::now() - start;
    const std::int64_t elapsedMs = duration_cast<milliseconds>(elapsed).count();
    // A failed read ends the wait with the store's own error; it is not tried again.
    if (!got) {
      L->ErrorWithFields("等待文档解析时查询文档失败",
                         {{"docID", docID}, {"elapsed_ms", elapsedMs}, {"pollCount", pollCount}, {"error", got.error()}});
      return std::unexpected(got.error());
    }
    // Refers to the record held by got, which is gone after this round, so whatever the next round
    // needs is copied.
    const document::Document& d = **got;
    // The status is looked at before the time: a parse that ended just now is still reported.
    if (d.Status == document::kParseStatusDone) {
      L->InfoWithFields("文档解析等待完成", {{"docID", docID},
                                             {"docName", d.Name},
                                             {"format", d.Format},
                                             {"size", d.Size},
                                             {"elapsed_ms", elapsedMs},
                                             {"pollCount", pollCount},
                                             {"wordCount", d.Metadata.WordCount},
                                             {"pageCount", d.Metadata.PageCount},
                                             {"imageCount", d.Metadata.ImageCount}});
      // Hands back the very record whose status was checked, without another read.
      return *got;
    }
    if (d.Status == document::kParseStatusError) {
      L->ErrorWithFields("文档解析失败", {{"docID", docID},
                                          {"docName", d.Name},
                                          {"format", d.Format},
                                          {"size", d.Size},
                                          {"elapsed_ms", elapsedMs},
                                          {"pollCount", pollCount},
                                          {"errorMsg", d.ErrorMsg}});
      // Only the time-out below names kDeadlineExceeded, which lets a caller tell a parse that
      // failed from one that is merely slow.
      return common::Fail("文档解析失败: " + d.ErrorMsg);
    }
    // The first status seen is no change. Reading "pending", "pending", "parsing" logs once, at
    // the third read.
    if (!prevStatus.empty() && prevStatus != d.Status) {
      L->InfoWithFields("文档解析状态变化", {{"docID", docID},
                                             {"docName", d.Name},
                                             {"prevStatus", prevStatus},
                                             {"curStatus", d.Status},
                                             {"elapsed_ms", elapsedMs}});
    }
    // An empty status does not replace the remembered one, so the next real status is compared
    // with the last real one.
    if (!d.Status.empty()) prevStatus = d.Status;
    if (!d.ErrorMsg.empty()) lastErrorMsg = d.ErrorMsg;
    const double elapsedSec = duration<double>(elapsed).count();
    // With a pause of 100 ms between reads, every 100th read comes about every 10 seconds, or
    // later when the reads themselves are slow.
    if (pollCount % 100 == 0 && elapsed.count() > 0) {
      L->WarnWithFields("文档解析仍在进行中", {{"docID", docID},
                                               {"docName", d.Name},
                                               {"format", d.Format},
                                               {"size", d.Size},
                                               {"status", d.Status},
                                               {"parsePhase", d.ParsePhase},
                                               {"errorMsg", d.ErrorMsg},
                                               {"elapsed_s", elapsedSec},
                                               {"timeout_s", timeoutSec},
                                               {"pollCount", pollCount}});
    }
    // Checked only after a read, so the wait can overrun by up to a pause and a read. With 250 ms
    // and quick reads at about 0, 100, 200 and 300 ms, it gives up at the fourth. A time-out of 0
    // still gets one read, enough to return a parse that is already done.
    if (elapsed > timeout) {
      L->WarnWithFields("等待文档解析超时", {{"docID", docID},
                                             {"docName", d.Name},
                                             {"format", d.Format},
                                             {"size", d.Size},
                                             {"finalStatus", d.Status},
                                             {"parsePhase", d.ParsePhase},
                                             {"errorMsg", d.ErrorMsg},
                                             {"elapsed_ms", elapsedMs},
                                             {"timeout_ms", static_cast<std::int64_t>(timeout.count())},
                                             {"pollCount", pollCount},
                                             {"lastErrorMsg", lastErrorMsg}});
      return common::Fail(fmt::format("等待文档解析超时(docID={}, docName={}, format={}, size={}, status={}, "
                                      "parsePhase={}, elapsed={:.1f}s, polls={})",
                                      d.ID, d.Name, d.Format, d.Size, d.Status, d.ParsePhase, elapsedSec, pollCount),
                          common::ErrorCode::kDeadlineExceeded);
    }
    // The pause comes last, so a finished parse is returned without any delay. Its length also
    // sets the pace of the warning above, which counts reads and not time.
    std::this_thread::sleep_for(milliseconds(100));
  }
}

}  // namespace veltrane::service
