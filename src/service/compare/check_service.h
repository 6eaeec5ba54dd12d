// Runs comparisons of a project's bid documents as background tasks and keeps one queryable
// record per task in memory. The face of three modules: pair scoring, the comparison run and
// the result store.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/metadata_check.h"
#include "check/text_check_engine.h"
#include "common/clock.h"
#include "common/error.h"
#include "core/scheduler.h"
#include "imagecheck/image_check_engine.h"
#include "index/inverted_index.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/comparison_types.h"
#include "service/compare/result_store.h"

namespace veltrane::service {

// What one comparison prepares once and every pair of it reads: the engine built for its text
// settings and each document's prepared text and fingerprint.
struct comparisonContext;
struct CheckTask;

// Reads the stored pictures of a project's document. A comparison indexes those of each of its
// documents that have none in the image index yet, once per document and process, so that
// pictures imported by another process count as well.
using StoredPictureSource =
    std::function<std::vector<document::Image>(const std::string& projectID, const std::string& docID)>;

// What a comparison service works with besides its text engine and scheduler; any of it may be
// left out.
struct CheckServiceParts {
  // Compares the pictures; SetImageCheckEngine replaces it.
  std::shared_ptr<const imagecheck::ImageCheckEngine> imageEngine = nullptr;
  // Marks tender text; SetBiddingFilterService replaces it.
  std::shared_ptr<BiddingFilterService> biddingFilter = nullptr;
  // The inverted feature index of the composition, held for the service's life; comparisons
  // neither fill nor read it.
  std::shared_ptr<index::InvertedIndex> invertedIndex = nullptr;
  // Unset: only pictures indexed in this process count.
  StoredPictureSource storedPictures = nullptr;
};

class CheckService {
 public:
  // Retention of the records runs on `clock`.
  CheckService(std::shared_ptr<const check::TextCheckEngine> textEngine, std::shared_ptr<core::Scheduler> scheduler,
               common::Clock& clock, CheckServiceParts parts = {});
  virtual ~CheckService();

  CheckService(const CheckService&) = delete;
  CheckService& operator=(const CheckService&) = delete;

  common::Result<std::string> StartComparison(const StartComparisonRequest& req);

  // Queries.
  common::Result<ComparisonStatus> GetTaskStatus(const std::string& taskID) const;
  common::Result<double> GetProgress(const std::string& taskID) const;
  common::Result<ProgressDetail> GetProgressDetail(const std::string& taskID) const;
  common::Result<CheckTaskResult> GetResults(const std::string& taskID, double minSimilarity);
  common::Result<GetComparisonTextMatchesResponse> GetComparisonTextMatches(const GetComparisonTextMatchesRequest& req);
  common::Result<GetImageMatchesResponse> GetImageMatches(const GetImageMatchesRequest& req);
  // Returns once the task has completed, failed or been cancelled, or is unknown; false when
  // `timeout` passed first.
  bool WaitForEnd(const std::string& taskID, std::chrono::milliseconds timeout) const;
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
  std::shared_ptr<index::InvertedIndex> GetInvertedIndex() const;
  // The clock the service was made with, for those who pace themselves by its tasks.
  common::Clock& clock() const { return clock_; }

 protected:
  // Scores one pair with the service's engines; a fault inside a comparer is thrown to the
  // caller. Every pair of a run passes here, so a test can hold, count or replace pairs.
  virtual ComparisonResult compare(const document::DocumentPtr& left, const document::DocumentPtr& right,
                                   const ComparisonConfig& config, const comparisonSettings& settings,
                                   const comparisonContext* ctx = nullptr) const;

 private:
  common::Status executeComparison(const std::shared_ptr<CheckTask>& task, const std::vector<document::DocumentPtr>& docs);
  comparisonSettings deriveSettings(const ComparisonConfig& cfg);
  void indexStoredPictures(const std::string& projectID, const std::vector<document::DocumentPtr>& docs);

  std::shared_ptr<const check::TextCheckEngine> textEngine;
  std::shared_ptr<core::Scheduler> scheduler;
  common::Clock& clock_;
  ComparisonResultStore store;

  mutable std::mutex settingsMu;
  std::shared_ptr<const imagecheck::ImageCheckEngine> imageEngine;
  std::shared_ptr<BiddingFilterService> biddingFilterService;
  bool imageCheckEnabled = true;
  std::shared_ptr<const check::MetadataCheck> metaChecker;
  RecallConfig recallCfg;
  const std::shared_ptr<index::InvertedIndex> invertedIndex;
  const StoredPictureSource pictureSource;

  // Held while stored pictures are indexed: two comparisons never add one document's twice.
  std::mutex picturesMu;
  std::set<std::string> picturesLooked;  // documents whose stored pictures were looked for
};

std::shared_ptr<CheckService> NewCheckService(std::shared_ptr<const check::TextCheckEngine> textEngine,
                                              std::shared_ptr<core::Scheduler> scheduler,
                                              common::Clock& clock, CheckServiceParts parts = {});

std::string generateCheckTaskID();

}  // namespace veltrane::service
