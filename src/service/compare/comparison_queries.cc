// Queries on the kept records, paging, cancellation and the retention timers.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "log/logger.h"
#include "service/compare/check_service.h"

namespace veltrane::service {

namespace {

using Clock = std::chrono::steady_clock;

// Answers queries from the records in taskResults and removes those records once nobody has read
// them for the cleanup delay. Queries copy what they need under a shared lock on resultsMu; the
// result queries also stamp the read time and push back the timer. One timer thread, started with
// the first timer, sleeps until the earliest deadline and deletes the record that is due. Timers
// have their own mutex, which is not taken while resultsMu is held, and new code should keep the
// two apart.
common::Error NoTask(const std::string& id) {
  return common::Error(fmt::format("任务不存在: {}", id), common::ErrorCode::kNotFound);
}

// start and end form a half-open, zero-based range into the full list, while page counts from 1.
// An empty list still has one page.
struct PageWindow {
  long long page = 1;
  long long pageSize = 20;
  long long totalPages = 1;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Out-of-range values are corrected, never refused; no product can overflow.
PageWindow Window(long long page, long long pageSize, std::size_t total) {
  PageWindow w;
  w.pageSize = pageSize < 1 ? 20 : std::min<long long>(pageSize, 100);
  w.page = page < 1 ? 1 : page;
  const auto t = static_cast<long long>(total);
  // Rounds up: 45 items at 20 a page give (45 + 19) / 20 = 3 pages.
  w.totalPages = std::max<long long>(1, (t + w.pageSize - 1) / w.pageSize);
  const long long skipped_pages = w.page - 1;
  // The page is compared by division before it is multiplied, so a huge page number cannot
  // overflow. With 45 items at 20 a page, page 3 covers 40 to 45; page 9 skips 8 pages, more than
  // 45 / 20 = 2, so it starts and ends at 45 and comes out empty.
  const long long start = skipped_pages > t / w.pageSize ? t : std::min(skipped_pages * w.pageSize, t);
  w.start = static_cast<std::size_t>(start);
  w.end = static_cast<std::size_t>(std::min(start + w.pageSize, t));
  return w;
}

}  // namespace

// Callers hold only the shared lock, so several may stamp the entry at once; hence an atomic.
// Relaxed order is enough because fireCleanup reads it under the exclusive lock.
void CheckService::touchRead(const RecordEntry& entry) const {
  entry.lastRead->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// Does not count as a read: polling status or progress does not prolong the record's life.
common::Result<core::TaskStatus> CheckService::GetTaskStatus(const std::string& taskID) const {
  std::shared_lock lock(resultsMu);
  auto it = taskResults.find(taskID);
  if (it == taskResults.end()) return std::unexpected(NoTask(taskID));
  return it->second.rec.Status;
}

common::Result<double> CheckService::GetProgress(const std::string& taskID) const {
  std::shared_lock lock(resultsMu);
  auto it = taskResults.find(taskID);
  if (it == taskResults.end()) return std::unexpected(NoTask(taskID));
  return it->second.rec.Progress;
}

common::Result<ProgressDetail> CheckService::GetProgressDetail(const std::string& taskID) const {
  std::shared_lock lock(resultsMu);
  auto it = taskResults.find(taskID);
  if (it == taskResults.end()) return std::unexpected(NoTask(taskID));
  const auto& rec = it->second.rec;
  ProgressDetail d;
  d.Progress = rec.Progress;
  d.TotalPairs = rec.TotalPairs;
  if (rec.TotalPairs > 0 && rec.Progress > 0) {
    // Works back from the percentage: 37.5 percent of 8 pairs is 3, and 50 percent of 5 is 2.5,
    // cut to 2. The value is capped at the total before the cast, so the conversion to int stays
    // in range.
    const double done = rec.Progress / 100 * rec.TotalPairs;
    d.PairsDone = std::clamp(static_cast<int>(std::min(done, static_cast<double>(rec.TotalPairs))), 0, rec.TotalPairs);
  }
  return d;
}

// A threshold of zero or less returns all results. The risk counts and TotalPairs always describe
// the whole comparison, even when the list is filtered. Positions in a filtered list do not match
// ComparisonIndex in the other queries, which refers to the full list.
common::Result<CheckTaskResult> CheckService::GetResults(const std::string& taskID, double minSimilarity) {
  CheckTaskResult copy;
  {
    std::shared_lock lock(resultsMu);
    auto it = taskResults.find(taskID);
    if (it == taskResults.end()) return std::unexpected(NoTask(taskID));
    touchRead(it->second);
    const auto& rec = it->second.rec;
    copy.TaskID = rec.TaskID;
    copy.Status = rec.Status;
    copy.Progress = rec.Progress;
    copy.TotalPairs = rec.TotalPairs;
    copy.HighRiskCount = rec.HighRiskCount;
    copy.MediumRiskCount = rec.MediumRiskCount;
    if (minSimilarity > 0) {
      for (const auto& r : rec.Results) {
        if (r->Similarity >= minSimilarity) copy.Results.push_back(r);
      }
    } else {
      copy.Results = rec.Results;
    }
  }
  // Called once resultsMu is released, as in the other result queries.
  touchCleanup(taskID);
  return copy;
}

// Copies just the requested page, while the shared lock keeps the result in place. A bad index is
// an error but still counts as a read of the task.
common::Result<GetComparisonTextMatchesResponse> CheckService::GetComparisonTextMatches(
    const GetComparisonTextMatchesRequest& req) {
  GetComparisonTextMatchesResponse resp;
  {
    std::shared_lock lock(resultsMu);
    auto it = taskResults.find(req.TaskID);
    if (it == taskResults.end()) return std::unexpected(NoTask(req.TaskID));
    touchRead(it->second);
    const auto& results = it->second.rec.Results;
    if (req.ComparisonIndex >= 0 && static_cast<std::size_t>(req.ComparisonIndex) < results.size()) {
      const auto& blocks = results[req.ComparisonIndex]->TextMatches;
      const auto w = Window(req.Page, req.PageSize, blocks.size());
      resp.Total = static_cast<int>(blocks.size());
      resp.Page = w.page;
      resp.PageSize = w.pageSize;
      resp.TotalPages = w.totalPages;
      resp.TextMatches.assign(blocks.begin() + static_cast<std::ptrdiff_t>(w.start),
                              blocks.begin() + static_cast<std::ptrdiff_t>(w.end));
    } else {
      // Released by hand, because touchCleanup takes the timer mutex.
      lock.unlock();
      touchCleanup(req.TaskID);
      return common::Fail(fmt::format("无效的比对索引: {}", req.ComparisonIndex), common::ErrorCode::kInvalidArgument);
    }
  }
  touchCleanup(req.TaskID);
  return resp;
}

common::Result<GetImageMatchesResponse> CheckService::GetImageMatches(const GetImageMatchesRequest& req) {
  GetImageMatchesResponse resp;
  // Holding the pointer keeps this result alive after the lock is gone, even if the record is
  // deleted or the filter pass swaps in another copy.
  ComparisonResultPtr result;
  {
    std::shared_lock lock(resultsMu);
    auto it = taskResults.find(req.TaskID);
    if (it == taskResults.end()) return std::unexpected(NoTask(req.TaskID));
    touchRead(it->second);
    const auto& results = it->second.rec.Results;
    if (req.ComparisonIndex >= 0 && static_cast<std::size_t>(req.ComparisonIndex) < results.size()) {
      result = results[req.ComparisonIndex];
    }
  }
  touchCleanup(req.TaskID);
  if (!result) {
    return common::Fail(fmt::format("无效的比对索引: {}", req.ComparisonIndex), common::ErrorCode::kInvalidArgument);
  }
  // The result is immutable, so it is read and sorted outside the lock.
  auto matches = result->ImageMatches;
  // No sort key means highest similarity first; an unknown key keeps the stored order. The sorts
  // are stable, so equal similarities keep their order and pages requested one after another fit
  // together.
  if (req.SortBy.empty() || req.SortBy == "similarity-desc") {
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.Similarity > b.Similarity; });
  } else if (req.SortBy == "similarity-asc") {
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.Similarity < b.Similarity; });
  }
  const auto w = Window(req.Page, req.PageSize, matches.size());
  resp.Total = static_cast<int>(matches.size());
  resp.Page = w.page;
  resp.PageSize = w.pageSize;
  resp.TotalPages = w.totalPages;
  resp.ImageMatches.assign(std::make_move_iterator(matches.begin() + static_cast<std::ptrdiff_t>(w.start)),
                           std::make_move_iterator(matches.begin() + static_cast<std::ptrdiff_t>(w.end)));
  // The complete image lists of both documents, not only those on this page.
  if (result->LeftDoc) resp.LeftImages = result->LeftDoc->Images;
  if (result->RightDoc) resp.RightImages = result->RightDoc->Images;
  return resp;
}

// Asks the scheduler first; if it refuses, the record is left unchanged. The cancelled status set
// afterwards is what a run in progress polls to stop.
common::Status CheckService::CancelComparison(const std::string& taskID) {
  auto logger = log::GetLogger()->WithCategory("CHECK");
  logger->InfoWithFields("取消查重任务", {{"taskID", taskID}});
  auto st = scheduler->Cancel(taskID);
  if (!st) {
    logger->ErrorWithFields("取消查重任务失败", {{"taskID", taskID}, {"error", st.error()}});
    return st;
  }
  {
    std::unique_lock lock(resultsMu);
    auto it = taskResults.find(taskID);
    if (it != taskResults.end()) it->second.rec.Status = std::string(core::kStatusCancelled);
  }
  // A task that never got to run has no CleanupGuard to start its timer, so it is started here. If
  // the run does end later, the guard only moves the deadline.
  scheduleCleanup(taskID);
  return {};
}

void CheckService::CleanupTask(const std::string& taskID) {
  {
    std::unique_lock lock(resultsMu);
    taskResults.erase(taskID);
  }
  cancelCleanup(taskID);
}

// Applies to timers set or pushed back from now on; deadlines already stored stay.
void CheckService::SetCleanupDelay(std::chrono::milliseconds delay) {
  cleanupDelayMs.store(delay.count());
}

// Sets the deadline or replaces an earlier one. The wake-up is needed because the new deadline may
// come before the one the timer thread is waiting for. After Close nothing is scheduled and no
// thread is started.
void CheckService::scheduleCleanup(const std::string& taskID) {
  std::lock_guard lock(cleanupTimersMu);
  if (timersClosed) return;
  cleanupTimers[taskID] = Clock::now() + std::chrono::milliseconds(cleanupDelayMs.load());
  if (!timerThread.joinable()) timerThread = std::thread([this] { timerLoop(); });
  cleanupCv.notify_all();
}

// Only moves a timer that exists. While a task runs it normally has none, and reading its partial
// results must not start one.
void CheckService::touchCleanup(const std::string& taskID) {
  std::lock_guard lock(cleanupTimersMu);
  auto it = cleanupTimers.find(taskID);
  if (it == cleanupTimers.end()) return;
  it->second = Clock::now() + std::chrono::milliseconds(cleanupDelayMs.load());
  cleanupCv.notify_all();
}

// Needs no wake-up: at worst the timer thread wakes at the old deadline, looks again and finds the
// entry gone.
void CheckService::cancelCleanup(const std::string& taskID) {
  std::lock_guard lock(cleanupTimersMu);
  cleanupTimers.erase(taskID);
}

// Looks for the earliest deadline anew after each wake-up, so new, moved and removed timers, as
// well as spurious wake-ups, are handled by the same path.
void CheckService::timerLoop() {
  std::unique_lock lock(cleanupTimersMu);
  while (!timersClosed) {
    if (cleanupTimers.empty()) {
      cleanupCv.wait(lock);
      continue;
    }
    auto next = std::min_element(cleanupTimers.begin(), cleanupTimers.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // A copy: the entry may be erased while this thread waits.
    const Clock::time_point deadline = next->second;
    if (deadline > Clock::now()) {
      cleanupCv.wait_until(lock, deadline);
      continue;
    }
    const std::string id = next->first;
    cleanupTimers.erase(next);
    // fireCleanup takes this mutex itself, so it must be free during the call.
    lock.unlock();
    fireCleanup(id);
    lock.lock();
  }
}

// A query that raced with the firing may have read the record just now and found no timer to
// restart; then the record stays for a full delay after that read.
void CheckService::fireCleanup(const std::string& taskID) {
  const auto delay = std::chrono::milliseconds(cleanupDelayMs.load());
  Clock::time_point rearm{};
  {
    std::unique_lock lock(resultsMu);
    auto it = taskResults.find(taskID);
    if (it == taskResults.end()) return;
    // A stored zero means that the results have never been read. With a delay of 30 minutes and a
    // read 5 minutes ago, the new deadline lies 25 minutes ahead.
    const Clock::time_point last{Clock::duration(it->second.lastRead->load())};
    if (last.time_since_epoch().count() != 0 && Clock::now() - last < delay) {
      rearm = last + delay;
    } else {
      taskResults.erase(it);
    }
  }
  std::lock_guard lock(cleanupTimersMu);
  // The zero time point says that the record was erased; a timer set meanwhile is then dropped
  // too. Otherwise a newer timer takes precedence over the computed one. No wake-up is needed,
  // since the timer thread makes this call and looks again on return.
  if (rearm == Clock::time_point{}) {
    cleanupTimers.erase(taskID);
  } else if (!timersClosed && !cleanupTimers.contains(taskID)) {
    cleanupTimers[taskID] = rearm;
  }
}

// Stops the timer thread and drops pending timers; the records stay. The thread is moved out under
// the lock but joined after it, because timerLoop needs the same mutex to see the flag and leave.
// A second call finds nothing to join.
void CheckService::Close() {
  std::thread t;
  {
    std::lock_guard lock(cleanupTimersMu);
    timersClosed = true;
    cleanupTimers.clear();
    t = std::move(timerThread);
    cleanupCv.notify_all();
  }
  if (t.joinable()) t.join();
}

}  // namespace veltrane::service
