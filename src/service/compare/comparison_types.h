// Records of one comparison: its settings, the result of one pair and the kept task record.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/metadata_check.h"
#include "check/text_check_types.h"
#include "core/task.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/comparison_result.h"

namespace veltrane::service {

using CheckMode = std::string;
inline constexpr const char* kModeOneToOne = "1:1";
inline constexpr const char* kModeOneToMany = "1:N";
inline constexpr const char* kModeManyToMany = "N:N";

struct ComparisonConfig {
  CheckMode Mode;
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

struct CheckTaskResult {
  std::string TaskID;
  core::TaskStatus Status;
  double Progress = 0;
  std::vector<ComparisonResultPtr> Results;
  int TotalPairs = 0;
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

// The overall similarity of a pair: text 0.65, images 0.2 when compared, properties 0.15, whose
// weight goes to the text when the property similarity is 0; clamped to [0, 1], never NaN.
double weightedSimilarity(double text, double image, double meta, bool imageEnabled);

// Strict bounds: exactly 0.8 is medium, exactly 0.5 neither.
inline bool IsHighRisk(double s) { return s > 0.8; }
inline bool IsMediumRisk(double s) { return !IsHighRisk(s) && s > 0.5; }

}  // namespace veltrane::service
