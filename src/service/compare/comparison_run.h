// The body of one comparison task: its pairs, each document prepared once, the pairs scored on
// a pool of workers, then the tender-filter pass. What it finds goes to the result store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/time.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "log/logger.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/comparison_types.h"
#include "service/compare/result_store.h"

namespace veltrane::service {

struct comparisonContext;

// What a comparison task compares and how; its status, progress and results live in the store.
struct CheckTask {
  std::string ID;
  std::string ProjectID;
  ComparisonConfig Config;
  common::Time CreatedAt;
  std::optional<common::Time> StartedAt;
  std::optional<common::Time> CompletedAt;
};

// What one run works with, taken when it starts.
struct ComparisonRunParts {
  ComparisonResultStore* store = nullptr;
  // Scores one pair; may throw.
  std::function<ComparisonResult(const DocumentPair& pair, const comparisonSettings& settings,
                                 const comparisonContext* ctx)>
      score;
  std::shared_ptr<BiddingFilterService> filter;  // none: no filter pass
  // The image engine the pairs are scored with, for the tender pictures; none without an image check.
  std::shared_ptr<const imagecheck::ImageCheckEngine> images;
  RecallConfig recall;
  common::Stopwatch started;  // for the logged durations
  common::Clock* clock = nullptr;  // stamps the task's end
  std::int64_t settingsMs = 0;                     // the time taken to derive `settings`
};

// The comparison's log lines, in the project's own log.
log::LoggerPtr CheckLogger(const std::string& project_id);

// Runs the comparison of `docs` (tender documents among them are left out of the pairs and
// keep their passages from making candidates); stops with a kCancelled error once the store
// marks the task cancelled.
common::Status RunComparison(CheckTask& task, const std::vector<document::DocumentPtr>& docs,
                             const comparisonSettings& settings, const ComparisonRunParts& parts);

}  // namespace veltrane::service
