// Following a parse until its stored record is "done", "error" or the time is up. The wait
// sleeps until this service's parse task for the document has ended and then reads the record;
// a record no task of this process parses is read again at a short interval instead.
#include <algorithm>

#include <fmt/format.h>

#include "service/import/document_service_internal.h"

namespace veltrane::service {

namespace internal {

void ParseCompletions::Begin(const std::string& docID) {
  std::lock_guard lock(mu_);
  ++running_[docID];
  claimed_.insert(docID);
}

void ParseCompletions::Claim(const std::string& docID) {
  std::lock_guard lock(mu_);
  claimed_.insert(docID);
}

bool ParseCompletions::Claimed(const std::string& docID) {
  std::lock_guard lock(mu_);
  return claimed_.contains(docID);
}

void ParseCompletions::End(const std::string& docID, const std::optional<common::Error>& failure) {
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(docID);
    if (it == running_.end() || it->second == 0) return;
    --it->second;
    if (failure) {
      failures_.insert_or_assign(docID, *failure);
    } else {
      failures_.erase(docID);
    }
  }
  cv_.notify_all();
}

std::optional<common::Error> ParseCompletions::Failure(const std::string& docID) {
  std::lock_guard lock(mu_);
  if (auto it = failures_.find(docID); it != failures_.end()) return it->second;
  return std::nullopt;
}

ParseCompletions::Wait ParseCompletions::WaitUntil(common::Clock& clock, const std::string& docID,
                                                   common::Clock::SteadyPoint until) {
  std::unique_lock lock(mu_);
  if (closed_) return Wait::kClosed;
  if (!running_.contains(docID)) return Wait::kUnknown;
  // The entry may be forgotten while this waits; a missing one counts as ended.
  const auto ended = [&] {
    auto it = running_.find(docID);
    return closed_ || it == running_.end() || it->second == 0;
  };
  if (!clock.WaitUntil(cv_, lock, until, ended)) return Wait::kRunning;
  return closed_ ? Wait::kClosed : Wait::kEnded;
}

void ParseCompletions::Pause(common::Clock& clock, common::Clock::SteadyPoint until) {
  std::unique_lock lock(mu_);
  (void)clock.WaitUntil(cv_, lock, until, [&] { return closed_; });
}

void ParseCompletions::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> ParseCompletions::Unfinished() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [docID, tasks] : running_) {
    if (tasks > 0) out.push_back(docID);
  }
  return out;
}

void ParseCompletions::Forget(const std::string& docID) {
  std::lock_guard lock(mu_);
  if (auto it = running_.find(docID); it != running_.end() && it->second == 0) {
    running_.erase(it);
    failures_.erase(docID);
  }
}

}  // namespace internal

namespace {

// Between reads of a record that no task of this process parses.
constexpr std::chrono::milliseconds kUntrackedReadInterval{100};
// How long a wait that found the record finished gives its task to end.
constexpr std::chrono::seconds kTaskEnd{5};
// Between the "still running" warnings of a long parse.
constexpr std::chrono::seconds kStillRunningInterval{10};

}  // namespace

common::Result<document::DocumentPtr> DocumentService::WaitForParseComplete(const std::string& docID,
                                                                            std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  using Wait = internal::ParseCompletions::Wait;
  auto L = log::GetLogger()->WithCategory("DOCUMENT");
  common::Clock& clock = *impl_->clock;
  const auto start = clock.SteadyNow();
  const auto deadline = start + timeout;
  auto next_warning = start + kStillRunningInterval;
  std::int64_t pollCount = 0;
  document::ParseStatus prevStatus = document::kParseStatusUnset;
  std::string lastErrorMsg;
  bool taskEnded = false;
  const double timeoutSec = duration<double>(timeout).count();
  for (;;) {
    auto got = impl_->docStore->GetByID(docID);
    ++pollCount;
    const auto now = clock.SteadyNow();
    const auto elapsed = now - start;
    const std::int64_t elapsedMs = duration_cast<milliseconds>(elapsed).count();
    if (!got) {
      L->ErrorWithFields("等待文档解析时查询文档失败",
                         {{"docID", docID}, {"elapsed_ms", elapsedMs}, {"pollCount", pollCount}, {"error", got.error()}});
      return std::unexpected(got.error());
    }
    const document::Document& d = **got;
    // The status is looked at before the time: a parse that ended just now is still reported.
    if (d.Status == document::kParseStatusDone) {
      // The record is stored before the task's last progress report; waiting for the task's
      // end keeps that report ahead of whatever the caller prints next.
      (void)impl_->parses.WaitUntil(clock, docID, clock.SteadyNow() + kTaskEnd);
      impl_->parses.Forget(docID);
      L->InfoWithFields("文档解析等待完成", {{"docID", docID},
                                             {"docName", d.Name},
                                             {"format", d.Format},
                                             {"size", d.Size},
                                             {"elapsed_ms", elapsedMs},
                                             {"pollCount", pollCount},
                                             {"wordCount", d.Metadata.WordCount},
                                             {"pageCount", d.Metadata.PageCount},
                                             {"imageCount", d.Metadata.ImageCount}});
      return *got;
    }
    if (d.Status == document::kParseStatusError) {
      // A parse whose result could not be stored says so, although its failure was recorded.
      // The task records the failure just before it ends, and its end brings its error.
      (void)impl_->parses.WaitUntil(clock, docID, clock.SteadyNow() + kTaskEnd);
      const std::optional<common::Error> failure = impl_->parses.Failure(docID);
      const bool notSaved = failure && failure->Is(common::ErrorCode::kNotSaved);
      impl_->parses.Forget(docID);
      L->ErrorWithFields("文档解析失败", {{"docID", docID},
                                          {"docName", d.Name},
                                          {"format", d.Format},
                                          {"size", d.Size},
                                          {"elapsed_ms", elapsedMs},
                                          {"pollCount", pollCount},
                                          {"errorMsg", d.ErrorMsg}});
      return common::Fail("文档解析失败: " + d.ErrorMsg, notSaved ? common::ErrorCode::kNotSaved : common::ErrorCode::kUnknown);
    }
    const std::string_view status = document::ParseStatusText(d.Status);
    if (taskEnded) {
      // The task is over and the record stayed unfinished: its outcome could not be stored
      // (a full disk, say). Nothing will change it, so the wait ends now with the reason.
      const std::optional<common::Error> failure = impl_->parses.Failure(docID);
      impl_->parses.Forget(docID);
      const std::string reason = failure ? failure->message() : std::string("解析任务已结束，但结果未能保存");
      // A task cancelled before it ran stored nothing either, but nothing failed to be stored.
      const bool cancelled = failure && failure->Is(common::ErrorCode::kCancelled);
      L->ErrorWithFields("文档解析失败", {{"docID", docID},
                                          {"docName", d.Name},
                                          {"format", d.Format},
                                          {"size", d.Size},
                                          {"elapsed_ms", elapsedMs},
                                          {"pollCount", pollCount},
                                          {"storedStatus", status},
                                          {"errorMsg", reason}});
      return common::Fail("文档解析失败: " + reason,
                          cancelled ? common::ErrorCode::kCancelled : common::ErrorCode::kNotSaved);
    }
    if (prevStatus != document::kParseStatusUnset && prevStatus != d.Status) {
      L->InfoWithFields("文档解析状态变化", {{"docID", docID},
                                             {"docName", d.Name},
                                             {"prevStatus", document::ParseStatusText(prevStatus)},
                                             {"curStatus", status},
                                             {"elapsed_ms", elapsedMs}});
    }
    if (d.Status != document::kParseStatusUnset) prevStatus = d.Status;
    if (!d.ErrorMsg.empty()) lastErrorMsg = d.ErrorMsg;
    const double elapsedSec = duration<double>(elapsed).count();
    if (now >= next_warning) {
      next_warning = now + kStillRunningInterval;
      L->WarnWithFields("文档解析仍在进行中", {{"docID", docID},
                                               {"docName", d.Name},
                                               {"format", d.Format},
                                               {"size", d.Size},
                                               {"status", status},
                                               {"parsePhase", d.ParsePhase},
                                               {"errorMsg", d.ErrorMsg},
                                               {"elapsed_s", elapsedSec},
                                               {"timeout_s", timeoutSec},
                                               {"pollCount", pollCount}});
    }
    if (elapsed > timeout) {
      L->WarnWithFields("等待文档解析超时", {{"docID", docID},
                                             {"docName", d.Name},
                                             {"format", d.Format},
                                             {"size", d.Size},
                                             {"finalStatus", status},
                                             {"parsePhase", d.ParsePhase},
                                             {"errorMsg", d.ErrorMsg},
                                             {"elapsed_ms", elapsedMs},
                                             {"timeout_ms", static_cast<std::int64_t>(timeout.count())},
                                             {"pollCount", pollCount},
                                             {"lastErrorMsg", lastErrorMsg}});
      return common::Fail(fmt::format("等待文档解析超时(docID={}, docName={}, format={}, size={}, status={}, "
                                      "parsePhase={}, elapsed={:.1f}s, polls={})",
                                      d.ID, d.Name, d.Format, d.Size, status, d.ParsePhase, elapsedSec, pollCount),
                          common::ErrorCode::kDeadlineExceeded);
    }
    // Just past the deadline, so that the last read can still see a parse that ended on time.
    const auto wake = std::min(deadline + milliseconds(1), next_warning);
    switch (impl_->parses.WaitUntil(clock, docID, wake)) {
      case Wait::kUnknown:
        impl_->parses.Pause(clock, std::min(wake, clock.SteadyNow() + kUntrackedReadInterval));
        break;
      case Wait::kEnded:
        taskEnded = true;
        break;
      case Wait::kRunning:
        break;
      case Wait::kClosed:
        L->InfoWithFields("程序正在关闭，停止等待文档解析", {{"docID", docID}, {"docName", d.Name}, {"status", status}});
        return common::Fail(fmt::format("程序正在关闭，文档解析未完成，下次启动时继续(docID={})", d.ID),
                            common::ErrorCode::kCancelled);
    }
  }
}

}  // namespace veltrane::service
