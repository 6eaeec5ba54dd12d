// Marks matched passages that also stand in the project's tender documents and scores the pair
// again without them.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algorithm/ngram_tokenizer.h"
#include "common/error.h"
#include "service/compare/comparison_types.h"

namespace veltrane::storage {
class DocumentStore;
}

namespace veltrane::service {

// The two reads the filter makes of the document store.
class BiddingDocSource {
 public:
  virtual ~BiddingDocSource() = default;
  // Newest first.
  virtual common::Result<std::vector<document::DocumentPtr>> GetByProject(const std::string& project_id,
                                                                          const std::string& doc_type) = 0;
  virtual common::Result<document::DocumentPtr> GetByID(const std::string& id) = 0;
};

std::shared_ptr<BiddingDocSource> StoreDocSource(std::shared_ptr<storage::DocumentStore> store);

struct BiddingFilterConfig {
  bool EnableFilter = true;
  double CoverageThreshold = 0.9;
  int NGramSize = 3;
};

struct BiddingDocPosition {
  std::string DocID;
  int Position = 0;
};

struct BiddingDocIndex {
  std::unordered_map<std::string, std::vector<BiddingDocPosition>> InvertedIndex;
  int NGramSize = 0;
  std::vector<std::string> BiddingDocIDs;
  int TotalNGrams = 0;
  int TotalChars = 0;
};

using BiddingDocIndexPtr = std::shared_ptr<const BiddingDocIndex>;

struct BiddingFilterStats {
  double OriginalSimilarity = 0;
  double AdjustedSimilarity = 0;
  double SimilarityReduction = 0;
  int TotalMatchWords = 0;
  int BiddingFilteredMatchWords = 0;
  int BiddingFilteredBlocks = 0;
  bool FilterEnabled = false;
};

struct AlignedCount {
  int count = 0;
  std::vector<std::string> docIDs;
  std::vector<int> tokenNumbers;  // ascending, of one best diagonal
};

// Memo of one comparison: block outcomes by left text, tender names by identifier, text lengths
// by document. Blocks with the same text get the same marks, so a comparison of many pairs tests
// each text once.
struct BiddingFilterMemo {
  struct Outcome {
    bool tested = false;  // false: empty or untokenisable text, fields left as they were
    check::TextMatchBlock fields;  // the filter's fields; the text itself is the key
    bool namesResolved = false;    // fields.BiddingMatchedDocNames holds the tender names
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Outcome, TextHash, std::equal_to<>> blocks;
  std::unordered_map<std::string, std::optional<std::string>> names;
  std::unordered_map<const document::Document*, std::size_t> chars;
  // Once every text, name and document of a comparison is in, the memo is only read, so that
  // threads may filter results with it at the same time; a miss is then worked out unmemoised.
  bool complete = false;
};

class BiddingFilterService {
 public:
  explicit BiddingFilterService(std::shared_ptr<BiddingDocSource> docStore);

  common::Result<BiddingDocIndexPtr> BuildIndex(const std::string& project_id);
  common::Result<BiddingDocIndexPtr> GetIndex(const std::string& project_id);
  void InvalidateIndex(const std::string& project_id);

  // The memo may be null; one comparison passes the same memo for all its results. The image
  // switch is the comparison's, for the weights of the rescored similarity.
  void FilterComparisonResult(const std::string& project_id, ComparisonResult& result,
                              const BiddingDocIndex* index, const BiddingFilterConfig& cfg,
                              BiddingFilterMemo* memo = nullptr, bool imageEnabled = true);
  bool isBiddingMatch(const std::string& project_id, check::TextMatchBlock& block,
                      const BiddingDocIndex& index, const BiddingFilterConfig& cfg);
  // The memo's outcome for a block of this text; reads only the index, so threads may test
  // texts at the same time.
  BiddingFilterMemo::Outcome testBlockText(const std::string& project_id, std::string_view text,
                                           const BiddingDocIndex& index, const BiddingFilterConfig& cfg);
  // Resolves the tender names of the memo's outcomes and marks it complete.
  void completeMemo(const std::string& project_id, BiddingFilterMemo& memo);
  void resolveBiddingDocNames(const std::string& project_id, check::TextMatchBlock& block,
                              BiddingFilterMemo* memo = nullptr);

  static std::vector<check::TextMatchBlock> GetFilteredMatches(const std::vector<check::TextMatchBlock>& blocks,
                                                               bool show_marked);
  static BiddingFilterStats GetFilterStats(const ComparisonResult& result);

  void UpdateDefaultConfig(const BiddingFilterConfig& cfg);
  BiddingFilterConfig GetDefaultConfig() const;
  // The project's tender documents, newest first.
  common::Result<std::vector<document::DocumentPtr>> TenderDocuments(const std::string& project_id) const;

 private:
  std::shared_ptr<BiddingDocSource> docStore;
  std::map<std::string, BiddingDocIndexPtr> indexCache;
  mutable std::shared_mutex cacheMutex;
  BiddingFilterConfig defaultConfig;
};

AlignedCount maxAlignedCount(const algorithm::TokenList& tokens, const BiddingDocIndex& index);
std::string buildBiddingMatchedText(const algorithm::TokenList& tokens, const std::vector<int>& numbers,
                                    int ngram_size);

std::shared_ptr<BiddingFilterService> NewBiddingFilterService(std::shared_ptr<BiddingDocSource> docStore);

}  // namespace veltrane::service
