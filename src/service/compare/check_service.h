// Runs comparisons of a project's bid documents as background tasks and keeps one queryable
// record per task in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "check/metadata_check.h"
#include "check/text_check_engine.h"
#include "common/error.h"
#include "common/time.h"
#include "core/scheduler.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/comparison_types.h"

namespace veltrane::service {

struct CheckTask {
  std::string ID;
  std::string ProjectID;
  CheckMode Mode;
  ComparisonConfig Config;
  core::TaskStatus Status;
  double Progress = 0;
  std::vector<ComparisonResultPtr> Results;
  common::Time CreatedAt;
  std::optional<common::Time> StartedAt;
  std::optional<common::Time> CompletedAt;
};

// What one comparison prepares once and every pair of it reads: the engine built for its text
// settings and each document's prepared text and fingerprint.
struct comparisonContext;

struct ProgressDetail {
  double Progress = 0;
  int PairsDone = 0;
  int TotalPairs = 0;
};

class CheckService {
 public:
  CheckService(std::shared_ptr<const check::TextCheckEngine> textEngine, std::shared_ptr<core::Scheduler> scheduler);
  virtual ~CheckService();

  CheckService(const CheckService&) = delete;
  CheckService& operator=(const CheckService&) = delete;

  common::Result<std::string> StartComparison(const StartComparisonRequest& req);

  // Scores one pair; a fault inside a comparer is thrown to the caller.
  virtual ComparisonResult compare(const document::DocumentPtr& left, const document::DocumentPtr& right,
                                   const ComparisonConfig& config, const comparisonSettings& settings,
                                   const comparisonContext* ctx = nullptr) const;
  struct MetadataOutcome {
    double similarity = 0;
    std::shared_ptr<check::MetadataCheckResult> result;
    bool anomaly = false;
    std::vector<std::string> matched;
  };
  MetadataOutcome calculateMetadataSimilarity(const document::Document& left, const document::Document& right,
                                              const ComparisonConfig& config,
                                              const std::optional<check::MetadataCheckConfig>& settings) const;
  static double calculateMetaSimilarityLegacy(const document::Document& left, const document::Document& right);
  static double calculateOverallSimilarity(double text, double image, double meta, bool imageEnabled);

  // Tender documents given with the comparison keep their passages from making candidates.
  std::vector<DocumentPair> generatePairsWithRecall(const CheckTask& task,
                                                    const std::vector<document::DocumentPtr>& docs,
                                                    const std::vector<document::DocumentPtr>& tenders = {}) const;

  // Queries.
  common::Result<core::TaskStatus> GetTaskStatus(const std::string& taskID) const;
  common::Result<double> GetProgress(const std::string& taskID) const;
  common::Result<ProgressDetail> GetProgressDetail(const std::string& taskID) const;
  common::Result<CheckTaskResult> GetResults(const std::string& taskID, double minSimilarity);
  common::Result<GetComparisonTextMatchesResponse> GetComparisonTextMatches(const GetComparisonTextMatchesRequest& req);
  common::Result<GetImageMatchesResponse> GetImageMatches(const GetImageMatchesRequest& req);
  common::Status CancelComparison(const std::string& taskID);
  void CleanupTask(const std::string& taskID);
  void SetCleanupDelay(std::chrono::milliseconds delay);
  void Close();

  // Settings.
  void SetImageCheckEngine(std::shared_ptr<const imagecheck::ImageCheckEngine> engine);
  void SetImageCheckEnabled(bool on);
  bool IsImageCheckEnabled() const;
  void SetBiddingFilterService(std::shared_ptr<BiddingFilterService> filter);
  void SetMetadataChecker(std::shared_ptr<const check::MetadataCheck> checker);
  void SetRecallConfig(const RecallConfig& cfg);
  RecallConfig GetRecallConfig() const;

 private:
  struct RecordEntry {
    CheckTaskResult rec;
    // Last result query, in steady-clock ticks; lets a firing timer see a read it raced with.
    std::shared_ptr<std::atomic<std::int64_t>> lastRead = std::make_shared<std::atomic<std::int64_t>>(0);
  };

  common::Status executeComparison(const std::shared_ptr<CheckTask>& task, const std::vector<document::DocumentPtr>& docs);
  comparisonSettings deriveSettings(const ComparisonConfig& cfg);
  common::Status refinePairsSequential(CheckTask& task, const std::vector<DocumentPair>& pairs,
                                       const comparisonSettings& settings, comparisonContext& ctx);
  common::Status refinePairsParallel(CheckTask& task, const std::vector<DocumentPair>& pairs,
                                     const comparisonSettings& settings, comparisonContext& ctx,
                                     int concurrency);
  void appendResult(CheckTask& task, ComparisonResultPtr result);
  void updateProgress(CheckTask& task, double percent);
  bool isCancelled(const std::string& taskID) const;
  void setRecordStatus(const std::string& taskID, std::string_view status);
  void applyFilter(CheckTask& task, const comparisonSettings& settings);
  void touchRead(const RecordEntry& entry) const;

  void scheduleCleanup(const std::string& taskID);
  void touchCleanup(const std::string& taskID);
  void cancelCleanup(const std::string& taskID);
  void timerLoop();
  void fireCleanup(const std::string& taskID);

  std::shared_ptr<const check::TextCheckEngine> textEngine;
  std::shared_ptr<core::Scheduler> scheduler;

  std::map<std::string, RecordEntry> taskResults;
  mutable std::shared_mutex resultsMu;

  mutable std::mutex settingsMu;
  std::shared_ptr<const imagecheck::ImageCheckEngine> imageEngine;
  std::shared_ptr<BiddingFilterService> biddingFilterService;
  bool imageCheckEnabled = true;
  std::shared_ptr<const check::MetadataCheck> metaChecker;
  RecallConfig recallCfg;

  using Clock = std::chrono::steady_clock;
  std::atomic<std::int64_t> cleanupDelayMs{30 * 60 * 1000};
  std::map<std::string, Clock::time_point> cleanupTimers;  // one-shot deadlines
  std::mutex cleanupTimersMu;
  std::condition_variable cleanupCv;
  std::thread timerThread;
  bool timersClosed = false;
};

std::shared_ptr<CheckService> NewCheckService(std::shared_ptr<const check::TextCheckEngine> textEngine,
                                              std::shared_ptr<core::Scheduler> scheduler);

std::string generateCheckTaskID();

}  // namespace veltrane::service
