// Records of one comparison: its settings, the result of one pair and the kept task record.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/metadata_check.h"
#include "check/text_check_types.h"
#include "core/task.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/comparison_result.h"
#include "service/compare/not_compared.h"
#include "service/compare/risk_level.h"

namespace veltrane::service {

// Which pairs a comparison makes: the first document with the second, the first with each
// other one, or every two documents.
enum class ComparisonMode { kOneToOne, kOneToMany, kManyToMany };
inline constexpr ComparisonMode kModeOneToOne = ComparisonMode::kOneToOne;
inline constexpr ComparisonMode kModeOneToMany = ComparisonMode::kOneToMany;
inline constexpr ComparisonMode kModeManyToMany = ComparisonMode::kManyToMany;

// The mode as requests, records and reports write it: "1:1", "1:N" or "N:N".
std::string_view ToString(ComparisonMode mode);
// None for a text that names no mode (matched exactly: "n:n" is none).
std::optional<ComparisonMode> ParseComparisonMode(std::string_view text);

struct ComparisonConfig {
  ComparisonMode Mode = kModeOneToOne;  // the faces read it from the request's word
  int MinMatchWords = 0;
  int ParagraphThreshold = 0;
  double SimilarityThreshold = 0;  // carried for callers and reports
  int NGramSize = 0;
  bool EnableBiddingFilter = false;  // carried; the filter runs whenever tender documents exist
  double BiddingFilterCoverage = 0;
  std::vector<std::string> BiddingDocIDs;
  bool EnableImageCheck = false;
  double ImageSimilarityThreshold = 0;
  bool ImageUseProjectionConfirm = false;
  double ImageProjectionCandidate = 0;
  double ImageProjectionThreshold = 0;
  bool EnableMetadataCheck = false;
  std::map<std::string, bool> MetadataCheckItems;
  std::map<std::string, double> MetadataWeights;
  double MetadataSimThreshold = 0;
};

// What one comparison hands to the shared comparers, derived once from its ComparisonConfig.
struct comparisonSettings {
  check::TextCheckConfig text;
  bool imageEnabled = false;
  imagecheck::ImageCheckConfig image;
  std::optional<check::MetadataCheckConfig> metadata;
};

// Results are never changed once made: the record, the task and every copy share them.
using ComparisonResultPtr = std::shared_ptr<const ComparisonResult>;

// Where a comparison task stands. In records, JSON and the command line it is written as the
// scheduler writes a task's status: "pending", "running", "completed", "failed", "cancelled".
enum class ComparisonStatus { kPending, kRunning, kCompleted, kFailed, kCancelled };

std::string_view ToString(ComparisonStatus status);
std::optional<ComparisonStatus> ParseComparisonStatus(std::string_view text);

struct CheckTaskResult {
  std::string TaskID;
  ComparisonStatus Status = ComparisonStatus::kPending;
  double Progress = 0;
  std::vector<ComparisonResultPtr> Results;
  int TotalPairs = 0;
  // Pairs of bids with text that were not compared because they share no passage, picture or
  // counted property; beside TotalPairs, which counts the compared ones.
  int PairsNotCompared = 0;
  // Documents given that took no part (a failed parse), in the order given.
  std::vector<NotComparedFile> NotCompared;
  int HighRiskCount = 0;
  int MediumRiskCount = 0;
};

struct RecallConfig {
  bool Enable = true;
  bool EnableParallelRefine = true;
  int RefineConcurrency = 4;
  int RecallThreshold = 10;
  int BlockMaxWords = 500;
  int BlockMaxDist = 3;
  int DocMaxDist = 6;
  int MinHashK = 128;
  int LSHBands = 16;
  int LSHRows = 8;
};

RecallConfig DefaultRecallConfig();

struct DocumentPair {
  document::DocumentPtr Left;
  document::DocumentPtr Right;
};

struct StartComparisonRequest {
  std::string ProjectID;
  ComparisonConfig Config;
  std::vector<std::string> DocIDs;  // carried
  std::vector<document::DocumentPtr> Docs;
};

struct GetComparisonTextMatchesRequest {
  std::string TaskID;
  int ComparisonIndex = 0;
  long long Page = 0;
  long long PageSize = 0;
};

struct GetComparisonTextMatchesResponse {
  int Total = 0;
  long long Page = 0;
  long long PageSize = 0;
  long long TotalPages = 0;
  std::vector<check::TextMatchBlock> TextMatches;
};

struct GetImageMatchesRequest {
  std::string TaskID;
  int ComparisonIndex = 0;
  long long Page = 0;
  long long PageSize = 0;
  std::string SortBy;
};

struct GetImageMatchesResponse {
  int Total = 0;
  long long Page = 0;
  long long PageSize = 0;
  long long TotalPages = 0;
  std::vector<imagecheck::ImageMatch> ImageMatches;
  std::vector<document::Image> LeftImages;
  std::vector<document::Image> RightImages;
};

// The overall similarity of a pair: text 0.65, images 0.2 as `images` says, properties 0.15,
// whose weight goes to the text when the property similarity is 0; with pictures never less than
// with the image weight on the text; clamped to [0, 1], never NaN.
double weightedSimilarity(double text, double image, double meta, ImageWeight images);

inline bool IsHighRisk(double s) { return risk::Of(s) == kRiskHigh; }

}  // namespace veltrane::service
