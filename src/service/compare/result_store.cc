/*
 * Keeps the records of comparison tasks in one map under a shared mutex: a run writes its status,
 * progress and results there, and queries read them back, in pages where lists are long. Lookups
 * go through a check of the record's deadline, so one past it counts as absent even before it is
 * erased. A final status arms that deadline, wakes the threads waiting for an end and starts a
 * timer thread that erases what has run out; result queries push an armed deadline on. Locks are
 * taken in the order timerMu_, mu_, endedMu_, so the timer is started only after mu_ is released.
 */
#include "service/compare/result_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "service/compare/risk_level.h"

namespace veltrane::service {

namespace {

common::Error NoTask(const std::string& id) {
  return common::Error(fmt::format("任务不存在: {}", id), common::ErrorCode::kNotFound);
}

common::Error BadIndex(int index) {
  return common::Error(fmt::format("无效的比对索引: {}", index), common::ErrorCode::kInvalidArgument);
}

// A half-open range [start, end) of a list, with the page fields reported beside it. A page past
// the last one has start == end == total, which gives an empty page, not an error.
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
  // The page is not lowered to the last one, so a response repeats the number that was asked for.
  w.page = page < 1 ? 1 : page;
  const auto t = static_cast<long long>(total);
  // Division rounded up, and at least one page for an empty list: 45 items at 20 a page give (45 +
  // 19) / 20 = 3.
  w.totalPages = std::max<long long>(1, (t + w.pageSize - 1) / w.pageSize);
  const long long skipped_pages = w.page - 1;
  // Skipped pages are compared before they are multiplied, so a huge page number never reaches the
  // product. With 45 items at 20 a page, page 3 skips 2 and covers 40 to 45; page 4 skips 3, more
  // than 45 / 20 = 2, and starts at 45.
  const long long start = skipped_pages > t / w.pageSize ? t : std::min(skipped_pages * w.pageSize, t);
  w.start = static_cast<std::size_t>(start);
  w.end = static_cast<std::size_t>(std::min(start + w.pageSize, t));
  return w;
}

// A paged response's count and page fields.
template <typename Response>
void SetPage(Response& resp, const PageWindow& w, std::size_t total) {
  resp.Total = static_cast<int>(total);
  resp.Page = w.page;
  resp.PageSize = w.pageSize;
  resp.TotalPages = w.totalPages;
}

bool Ended(ComparisonStatus s) {
  return s == ComparisonStatus::kCompleted || s == ComparisonStatus::kFailed || s == ComparisonStatus::kCancelled;
}

// Deadlines are plain counts in the steady clock's own unit, so they fit an atomic integer and
// compare directly with NowTicks.
std::int64_t Ticks(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<common::Clock::SteadyPoint::duration>(d).count();
}

}  // namespace

ComparisonResultStore::ComparisonResultStore(common::Clock& clock)
    : clock_(clock), delayTicks_(Ticks(std::chrono::minutes(30))) {}

// The timer thread uses this object's members, so it must be joined before they are destroyed.
ComparisonResultStore::~ComparisonResultStore() { Close(); }

std::int64_t ComparisonResultStore::NowTicks() const { return clock_.SteadyNow().time_since_epoch().count(); }

// The caller holds mu_, shared or exclusive, and may use the pointer only while it does. An
// unarmed deadline is the largest tick value, so the one comparison also lets through records that
// are not retained yet.
ComparisonResultStore::Entry* ComparisonResultStore::Find(const std::string& taskID) {
  auto it = records_.find(taskID);
  if (it == records_.end() || NowTicks() >= it->second.deadline.load()) return nullptr;
  return &it->second;
}

const ComparisonResultStore::Entry* ComparisonResultStore::Find(const std::string& taskID) const {
  return const_cast<ComparisonResultStore*>(this)->Find(taskID);
}

// Called under the shared lock: Close disarms under the exclusive one, so no read re-arms a
// record after it.
void ComparisonResultStore::Touch(const Entry& entry) const {
  // Reading the results of a task still running must not start its retention.
  if (entry.deadline.load() == kUnarmed) return;
  // Counted from now, not added to the old deadline: with a delay of 30 minutes, a record that
  // ended at minute 0 and is read at minute 20 stays until minute 50.
  entry.deadline.store(NowTicks() + delayTicks_.load());
}

void ComparisonResultStore::Create(const std::string& taskID) {
  std::unique_lock lock(mu_);
  // Without this, operator[] would hand back the old entry with its results, counts and deadline.
  // An entry holds an atomic and cannot be assigned over, so a new one is built in its place.
  records_.erase(taskID);
  auto& rec = records_[taskID].rec;
  rec.TaskID = taskID;
  rec.Status = ComparisonStatus::kPending;
}

void ComparisonResultStore::Erase(const std::string& taskID) {
  std::unique_lock lock(mu_);
  records_.erase(taskID);
  EndedLocked();
}

bool ComparisonResultStore::IsCancelled(const std::string& taskID) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  return e != nullptr && e->rec.Status == ComparisonStatus::kCancelled;
}

void ComparisonResultStore::SetStatus(const std::string& taskID, ComparisonStatus status) {
  {
    std::unique_lock lock(mu_);
    Entry* e = Find(taskID);
    if (e == nullptr || e->rec.Status == ComparisonStatus::kCancelled) return;
    e->rec.Status = status;
    // A repeated final status changes the record but not the deadline the first one armed.
    if (!Ended(status) || !ArmLocked(*e)) return;
  }
  // Outside the block above, since the timer thread holds timerMu_ while Sweep takes mu_; taking
  // them here the other way round could deadlock.
  StartTimer();
}

bool ComparisonResultStore::MarkCancelled(const std::string& taskID) {
  {
    std::unique_lock lock(mu_);
    Entry* e = Find(taskID);
    // A missing or expired record has nothing left to cancel, which counts as success, as does a
    // second cancellation.
    if (e == nullptr) return true;
    if (e->rec.Status == ComparisonStatus::kCompleted || e->rec.Status == ComparisonStatus::kFailed) return false;
    e->rec.Status = ComparisonStatus::kCancelled;
    if (!ArmLocked(*e)) return true;
  }
  StartTimer();
  return true;
}

void ComparisonResultStore::Complete(const std::string& taskID) {
  {
    std::unique_lock lock(mu_);
    Entry* e = Find(taskID);
    if (e == nullptr || e->rec.Status == ComparisonStatus::kCancelled) return;
    // Progress and status change under one lock, so no query sees a completed task below 100.
    e->rec.Progress = 100;
    e->rec.Status = ComparisonStatus::kCompleted;
    if (!ArmLocked(*e)) return;
  }
  StartTimer();
}

void ComparisonResultStore::SetProgress(const std::string& taskID, double percent) {
  std::unique_lock lock(mu_);
  if (Entry* e = Find(taskID)) e->rec.Progress = percent;
}

void ComparisonResultStore::SetTotalPairs(const std::string& taskID, int pairs) {
  std::unique_lock lock(mu_);
  if (Entry* e = Find(taskID)) e->rec.TotalPairs = pairs;
}

void ComparisonResultStore::SetPairsNotCompared(const std::string& taskID, int pairs) {
  std::unique_lock lock(mu_);
  if (Entry* e = Find(taskID)) e->rec.PairsNotCompared = pairs;
}

void ComparisonResultStore::SetNotCompared(const std::string& taskID, std::vector<NotComparedFile> files) {
  std::unique_lock lock(mu_);
  if (Entry* e = Find(taskID)) e->rec.NotCompared = std::move(files);
}

// The result must not be null. Its position in the list is the ComparisonIndex that the paged
// queries take, and the risk counts grow along with the list.
void ComparisonResultStore::Append(const std::string& taskID, ComparisonResultPtr result) {
  std::unique_lock lock(mu_);
  Entry* e = Find(taskID);
  if (e == nullptr) return;
  switch (risk::Of(result->Similarity)) {
    case kRiskHigh: ++e->rec.HighRiskCount; break;
    case kRiskMedium: ++e->rec.MediumRiskCount; break;
    case kRiskLow: break;
  }
  e->rec.Results.push_back(std::move(result));
}

std::vector<ComparisonResultPtr> ComparisonResultStore::Results(const std::string& taskID) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  return e == nullptr ? std::vector<ComparisonResultPtr>{} : e->rec.Results;
}

// The risk counts are left as they were, so a replacement that changes the similarity needs
// RecountRisks afterwards. An index past the end is ignored.
void ComparisonResultStore::Replace(const std::string& taskID, std::size_t index, ComparisonResultPtr result) {
  std::unique_lock lock(mu_);
  Entry* e = Find(taskID);
  if (e != nullptr && index < e->rec.Results.size()) e->rec.Results[index] = std::move(result);
}

void ComparisonResultStore::RecountRisks(const std::string& taskID) {
  std::unique_lock lock(mu_);
  Entry* e = Find(taskID);
  if (e == nullptr) return;
  auto& rec = e->rec;
  rec.HighRiskCount = 0;
  rec.MediumRiskCount = 0;
  for (const auto& r : rec.Results) {
    switch (risk::Of(r->Similarity)) {
      case kRiskHigh: ++rec.HighRiskCount; break;
      case kRiskMedium: ++rec.MediumRiskCount; break;
      case kRiskLow: break;
    }
  }
}

std::pair<int, int> ComparisonResultStore::RiskCounts(const std::string& taskID) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  if (e == nullptr) return {0, 0};
  return {e->rec.HighRiskCount, e->rec.MediumRiskCount};
}

common::Result<ComparisonStatus> ComparisonResultStore::Status(const std::string& taskID) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  if (e == nullptr) return std::unexpected(NoTask(taskID));
  return e->rec.Status;
}

common::Result<double> ComparisonResultStore::Progress(const std::string& taskID) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  if (e == nullptr) return std::unexpected(NoTask(taskID));
  return e->rec.Progress;
}

common::Result<ProgressDetail> ComparisonResultStore::Detail(const std::string& taskID) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  if (e == nullptr) return std::unexpected(NoTask(taskID));
  const auto& rec = e->rec;
  ProgressDetail d;
  d.Progress = rec.Progress;
  d.TotalPairs = rec.TotalPairs;
  if (rec.TotalPairs > 0 && rec.Progress > 0) {
    const double done = rec.Progress / 100 * rec.TotalPairs;
    // Rounded down: 50 percent of 7 pairs is 3.5, reported as 3. The bound is applied before the
    // cast, so a progress above 100 cannot give a value too large for an int.
    d.PairsDone = std::clamp(static_cast<int>(std::min(done, static_cast<double>(rec.TotalPairs))), 0, rec.TotalPairs);
  }
  return d;
}

common::Result<CheckTaskResult> ComparisonResultStore::Get(const std::string& taskID, double minSimilarity) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  if (e == nullptr) return std::unexpected(NoTask(taskID));
  Touch(*e);
  const auto& rec = e->rec;
  CheckTaskResult copy;
  copy.TaskID = rec.TaskID;
  copy.Status = rec.Status;
  copy.Progress = rec.Progress;
  copy.TotalPairs = rec.TotalPairs;
  copy.PairsNotCompared = rec.PairsNotCompared;
  copy.NotCompared = rec.NotCompared;
  copy.HighRiskCount = rec.HighRiskCount;
  copy.MediumRiskCount = rec.MediumRiskCount;
  // Zero or less means no filter. The counts copied above still describe the whole task, and
  // positions in a filtered list are not the indexes TextMatches and ImageMatches expect, since
  // those go by the full list.
  if (minSimilarity > 0) {
    for (const auto& r : rec.Results) {
      if (r->Similarity >= minSimilarity) copy.Results.push_back(r);
    }
  } else {
    copy.Results = rec.Results;
  }
  return copy;
}

common::Result<GetComparisonTextMatchesResponse> ComparisonResultStore::TextMatches(
    const GetComparisonTextMatchesRequest& req) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(req.TaskID);
  if (e == nullptr) return std::unexpected(NoTask(req.TaskID));
  Touch(*e);
  const auto& results = e->rec.Results;
  if (req.ComparisonIndex < 0 || static_cast<std::size_t>(req.ComparisonIndex) >= results.size()) {
    return std::unexpected(BadIndex(req.ComparisonIndex));
  }
  const auto& blocks = results[req.ComparisonIndex]->TextMatches;
  const auto w = Window(req.Page, req.PageSize, blocks.size());
  GetComparisonTextMatchesResponse resp;
  SetPage(resp, w, blocks.size());
  resp.TextMatches = blocks.Slice(w.start, w.end);
  return resp;
}

common::Result<GetImageMatchesResponse> ComparisonResultStore::ImageMatches(const GetImageMatchesRequest& req) const {
  ComparisonResultPtr result;
  {
    std::shared_lock lock(mu_);
    const Entry* e = Find(req.TaskID);
    if (e == nullptr) return std::unexpected(NoTask(req.TaskID));
    Touch(*e);
    const auto& results = e->rec.Results;
    if (req.ComparisonIndex >= 0 && static_cast<std::size_t>(req.ComparisonIndex) < results.size()) {
      result = results[req.ComparisonIndex];
    }
  }
  // Still null only if the index was out of range; the record itself was found, and its retention
  // extended, before that check.
  if (!result) return std::unexpected(BadIndex(req.ComparisonIndex));
  // The result is immutable, so it is read and sorted outside the lock.
  auto matches = result->ImageMatches;
  if (req.SortBy.empty() || req.SortBy == "similarity-desc") {
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.Similarity > b.Similarity; });
  } else if (req.SortBy == "similarity-asc") {
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.Similarity < b.Similarity; });
  }
  const auto w = Window(req.Page, req.PageSize, matches.size());
  GetImageMatchesResponse resp;
  SetPage(resp, w, matches.size());
  resp.ImageMatches.assign(std::make_move_iterator(matches.begin() + static_cast<std::ptrdiff_t>(w.start)),
                           std::make_move_iterator(matches.begin() + static_cast<std::ptrdiff_t>(w.end)));
  if (result->LeftDoc) resp.LeftImages = result->LeftDoc->Images;
  if (result->RightDoc) resp.RightImages = result->RightDoc->Images;
  return resp;
}

bool ComparisonResultStore::HasEnded(const std::string& taskID) const {
  std::shared_lock lock(mu_);
  const Entry* e = Find(taskID);
  // A record that is gone counts as ended, so waiters do not hang on an erased task.
  return e == nullptr || Ended(e->rec.Status);
}

// The count changes under endedMu_, so it cannot slip in between a waiter's test of it and its
// going to sleep.
void ComparisonResultStore::EndedLocked() const {
  {
    std::lock_guard lock(endedMu_);
    ++endings_;
  }
  ended_.notify_all();
}

// The count covers the endings of all tasks, so a wake-up may concern another one and the loop
// looks again; the deadline is fixed once, so such wake-ups do not lengthen the wait. endedMu_ is
// released around HasEnded because writers take it while holding mu_.
bool ComparisonResultStore::WaitForEnd(const std::string& taskID, std::chrono::milliseconds timeout) const {
  const auto deadline = clock_.SteadyNow() + timeout;
  for (;;) {
    std::unique_lock lock(endedMu_);
    const std::uint64_t seen = endings_;
    lock.unlock();
    // A change after `seen` was read ends the wait below at once, so none is missed.
    if (HasEnded(taskID)) return true;
    lock.lock();
    // On a timeout the record is looked at once more, for an end that came just at the deadline.
    if (!clock_.WaitUntil(ended_, lock, deadline, [&] { return endings_ != seen; })) return HasEnded(taskID);
  }
}

// Deadlines already armed stay as they are until a result query next moves them.
void ComparisonResultStore::SetRetention(std::chrono::milliseconds delay) { delayTicks_.store(Ticks(delay)); }

// Under the exclusive lock; wakes the waiters, since a record is retained once its task ended.
bool ComparisonResultStore::ArmLocked(Entry& e) {
  EndedLocked();
  // True only when this call armed the deadline, which tells the caller that the timer has
  // something new to watch.
  if (closed_.load() || e.deadline.load() != kUnarmed) return false;
  e.deadline.store(NowTicks() + delayTicks_.load());
  return true;
}

void ComparisonResultStore::Retain(const std::string& taskID) {
  {
    std::unique_lock lock(mu_);
    auto it = records_.find(taskID);
    if (it == records_.end() || !ArmLocked(it->second)) return;
  }
  StartTimer();
}

void ComparisonResultStore::StartTimer() {
  std::lock_guard lock(timerMu_);
  if (timerStop_) return;
  // The thread is created with the first armed record; later calls only wake it, so that it sweeps
  // again and takes the new deadline into account.
  if (!timer_.joinable()) timer_ = std::thread([this] { TimerLoop(); });
  timerCv_.notify_all();
}

std::int64_t ComparisonResultStore::Sweep() {
  std::unique_lock lock(mu_);
  const std::int64_t now = NowTicks();
  std::int64_t next = kUnarmed;
  bool erased = false;
  for (auto it = records_.begin(); it != records_.end();) {
    const std::int64_t deadline = it->second.deadline.load();
    if (now >= deadline) {
      it = records_.erase(it);
      erased = true;
      continue;
    }
    next = std::min(next, deadline);
    ++it;
  }
  if (erased) EndedLocked();
  return next;
}

// The deadlines are on the store's clock; the thread only frees the memory of records that
// queries already treat as gone, so waiting on the machine's time is enough for it.
void ComparisonResultStore::TimerLoop() {
  std::unique_lock lock(timerMu_);
  while (!timerStop_) {
    const std::int64_t next = Sweep();
    if (next == kUnarmed) {
      // timerMu_ is held from the sweep until this wait releases it, and StartTimer needs it to
      // notify, so a record armed in between still wakes the thread. A spurious wake-up costs one
      // more sweep.
      timerCv_.wait(lock);
      continue;
    }
    const auto left = common::Clock::SteadyPoint::duration(next - NowTicks());
    // The lower bound prevents a busy loop when the deadline has just passed; the upper one has
    // the store's clock read again each minute, as it need not advance with the machine's. With 30
    // minutes left, the thread waits one minute and sweeps again.
    timerCv_.wait_for(lock, std::clamp<common::Clock::SteadyPoint::duration>(
                                left, std::chrono::milliseconds(1), std::chrono::minutes(1)));
  }
}

void ComparisonResultStore::Close() {
  std::thread t;
  {
    std::lock_guard lock(timerMu_);
    timerStop_ = true;
    // Moved out so that the join happens without timerMu_, which the loop must take again to leave
    // its wait, and without mu_, which a sweep needs. A second Close finds no thread to join.
    t = std::move(timer_);
    timerCv_.notify_all();
  }
  if (t.joinable()) t.join();
  std::unique_lock lock(mu_);
  // Set under the exclusive lock, so an ArmLocked call either ran before and is disarmed below, or
  // sees the flag and arms nothing.
  closed_.store(true);
  for (auto& [id, e] : records_) e.deadline.store(kUnarmed);
}

}  // namespace veltrane::service
