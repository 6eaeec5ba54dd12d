// The property comparison: how far two documents agree in what their authoring software
// recorded (author, editor, times, software, company, template, custom properties, rsids...).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/time.h"
#include "document/model.h"

namespace veltrane::check {

struct MetadataCheckConfig {
  bool Enabled = false;                    // carried for the interface; Check does not read it
  std::map<std::string, bool> CheckItems;  // absent keys are skipped
  std::map<std::string, double> Weights;   // absent keys weigh 0
  double SimilarityThreshold = 0;
};

// A value as shown: none, a text, an integer or a point in time.
using MetadataValue = std::variant<std::monostate, std::string, std::int64_t, common::Time>;

struct MetadataMatch {
  std::string Attribute;
  MetadataValue Value1;
  MetadataValue Value2;
  bool IsMatch = false;  // Similarity above 0.9
  double Similarity = 0;
  double Weight = 0;
  std::string Note;
};

struct MetadataCheckResult {
  double Similarity = 0;
  std::vector<MetadataMatch> Matches;
  bool IsAnomaly = false;
  std::vector<std::string> MatchedAttributes;  // empty when nothing matched
};

// Enabled, threshold 0.8 and the 19 attributes with their defaults; fresh maps on every call.
MetadataCheckConfig DefaultMetadataCheckConfig();

// Holds only its settings; one comparer may serve any number of pairs at once.
class MetadataCheck {
 public:
  explicit MetadataCheck(MetadataCheckConfig config) : Config(std::move(config)) {}

  MetadataCheckConfig Config;

  // The attributes are visited in the attribute table's order, then unknown keys in byte order,
  // so that the entries and the sums come out the same on every run.
  MetadataCheckResult Check(const document::Metadata& left, const document::Metadata& right) const;
  // The same with a comparison's own settings.
  MetadataCheckResult Check(const document::Metadata& left, const document::Metadata& right,
                            const MetadataCheckConfig& config) const;
  // The same, with the attributes in `common` left out of the similarity and the matched list:
  // their entries stay, noted as what most of the compared documents share.
  MetadataCheckResult Check(const document::Metadata& left, const document::Metadata& right,
                            const MetadataCheckConfig& config, const std::set<std::string>& common) const;
};

// Per document, the checked attributes whose value matches that of more than half of `docs`
// (the document itself counted, and at least `minimum` of them): a date that most bids share
// tells nothing about two of them. What the writing program fills in (its name and version,
// its default template) counts only while at most two bids share it.
std::vector<std::set<std::string>> CommonAttributes(const std::vector<const document::Metadata*>& docs,
                                                    const MetadataCheckConfig& config, std::size_t minimum);

MetadataCheck NewMetadataCheck(MetadataCheckConfig config);

// The Chinese display name of an attribute key, or the key itself.
std::string GetMetadataAttributeCNName(std::string_view key);

// Exposed for tests: the normalised form of a software name.
std::string NormalizeSoftwareName(std::string_view name);

}  // namespace veltrane::check
