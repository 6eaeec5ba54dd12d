// The scoring of one document pair: its texts, pictures and properties in, its result out.
// Nothing here keeps state between pairs; the engines are handed in by the caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/metadata_check.h"
#include "check/text_check_engine.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/comparison_types.h"

namespace veltrane::service {

struct comparisonContext;

// The engines one pair is scored with.
struct PairScorers {
  const check::TextCheckEngine* text = nullptr;           // for a pair the context has not prepared
  const imagecheck::ImageCheckEngine* images = nullptr;   // none: pictures are not compared
  const check::MetadataCheck* properties = nullptr;       // none: one is made from the settings
};

struct PropertyOutcome {
  double similarity = 0;
  std::shared_ptr<check::MetadataCheckResult> result;
  bool anomaly = false;
  std::vector<std::string> matched;
};

// The configured property check when the comparison asks for it; else the properties are not
// compared: similarity 0 and no result. The attributes in `common` are what most compared bids
// share.
PropertyOutcome ScoreProperties(const document::Document& left, const document::Document& right,
                                const ComparisonConfig& config,
                                const std::optional<check::MetadataCheckConfig>& settings,
                                const check::MetadataCheck* checker, const std::set<std::string>& common = {});

// Scores one pair; a fault inside a comparer is thrown to the caller. With a context the
// prepared texts and fingerprints of both documents are used.
ComparisonResult ScorePair(const document::DocumentPtr& left, const document::DocumentPtr& right,
                           const ComparisonConfig& config, const comparisonSettings& settings,
                           const PairScorers& scorers, const comparisonContext* ctx = nullptr);

}  // namespace veltrane::service
