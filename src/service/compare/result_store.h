// The one kept record of each comparison task: its status, progress, results and risk counts,
// the paged queries on it, and its retention once the task has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "service/compare/comparison_types.h"

namespace veltrane::service {

struct ProgressDetail {
  double Progress = 0;
  int PairsDone = 0;
  int TotalPairs = 0;
};

class ComparisonResultStore {
 public:
  explicit ComparisonResultStore(common::Clock& clock);
  ~ComparisonResultStore();

  ComparisonResultStore(const ComparisonResultStore&) = delete;
  ComparisonResultStore& operator=(const ComparisonResultStore&) = delete;

  // Writes of the run. Each does nothing for a task without a record.
  void Create(const std::string& taskID);  // pending, not retained yet; replaces one there was
  void Erase(const std::string& taskID);
  bool IsCancelled(const std::string& taskID) const;
  // A cancelled record keeps its status whatever the run does afterwards.
  void SetStatus(const std::string& taskID, ComparisonStatus status);
  // False, and the record unchanged, when the task has already completed or failed.
  bool MarkCancelled(const std::string& taskID);
  // Progress 100 and completed, unless cancelled.
  void Complete(const std::string& taskID);
  void SetProgress(const std::string& taskID, double percent);
  void SetTotalPairs(const std::string& taskID, int pairs);
  void SetPairsNotCompared(const std::string& taskID, int pairs);
  void SetNotCompared(const std::string& taskID, std::vector<NotComparedFile> files);
  void Append(const std::string& taskID, ComparisonResultPtr result);
  std::vector<ComparisonResultPtr> Results(const std::string& taskID) const;
  void Replace(const std::string& taskID, std::size_t index, ComparisonResultPtr result);
  // Counts the risks anew from the results as they stand.
  void RecountRisks(const std::string& taskID);
  std::pair<int, int> RiskCounts(const std::string& taskID) const;  // high, medium

  // Queries.
  common::Result<ComparisonStatus> Status(const std::string& taskID) const;
  common::Result<double> Progress(const std::string& taskID) const;
  common::Result<ProgressDetail> Detail(const std::string& taskID) const;
  common::Result<CheckTaskResult> Get(const std::string& taskID, double minSimilarity) const;
  common::Result<GetComparisonTextMatchesResponse> TextMatches(const GetComparisonTextMatchesRequest& req) const;
  common::Result<GetImageMatchesResponse> ImageMatches(const GetImageMatchesRequest& req) const;

  // Waits until the task has completed, failed or been cancelled, or its record is gone; false
  // when `timeout` passed first on the store's clock.
  bool WaitForEnd(const std::string& taskID, std::chrono::milliseconds timeout) const;

  // Retention: a record is retained once its task has ended (or by Retain, for a run that ends
  // without a final status), and then stays for the delay after the later of that and its last
  // result query (status and progress queries do not count), by the store's clock.
  void SetRetention(std::chrono::milliseconds delay);
  void Retain(const std::string& taskID);
  // Ends retention: records kept from here on stay until erased.
  void Close();

 private:
  // Steady ticks of the store's clock; no deadline is kUnarmed.
  static constexpr std::int64_t kUnarmed = INT64_MAX;

  struct Entry {
    CheckTaskResult rec;
    // Read queries move it under the shared lock, so it is atomic.
    mutable std::atomic<std::int64_t> deadline{kUnarmed};
  };

  std::int64_t NowTicks() const;
  // The record unless it has none or its retention has run out.
  Entry* Find(const std::string& taskID);
  const Entry* Find(const std::string& taskID) const;
  void Touch(const Entry& entry) const;
  // Under the exclusive lock of the records.
  void EndedLocked() const;
  bool HasEnded(const std::string& taskID) const;
  bool ArmLocked(Entry& e);
  void StartTimer();
  // Erases the records whose retention has run out; the earliest deadline still armed.
  std::int64_t Sweep();
  void TimerLoop();

  common::Clock& clock_;
  std::map<std::string, Entry> records_;
  mutable std::shared_mutex mu_;
  // Counts the changes a waiter for a task's end must look at; taken after mu_, never before,
  // so that a waiter looks at the records without holding it.
  mutable std::mutex endedMu_;
  mutable std::condition_variable_any ended_;
  mutable std::uint64_t endings_ = 0;

  std::atomic<std::int64_t> delayTicks_;
  std::atomic<bool> closed_{false};
  std::mutex timerMu_;  // taken before mu_, never after
  std::condition_variable timerCv_;
  std::thread timer_;
  bool timerStop_ = false;
};

}  // namespace veltrane::service
