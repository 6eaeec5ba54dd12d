// Marks matched passages that also stand in the project's tender documents and scores the pair
// again without them.
#pragma once

#include <map>
#include <optional>
#include <memory>
#include <shared_mutex>
#include <span>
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
  // The shortest run shared with a tender text that makes its characters tender text, and the
  // shortest stretch of a bidder's own text that counts.
  int MinMatchWords = 11;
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
  // Each tender text in the order of BiddingDocIDs as the runs are compared: normalised, without
  // white space.
  std::vector<std::u32string> RunTexts;
};

// The windows of a run length of non-blank characters of a project's tender texts: a character
// of another text is tender text when a window of this length around it stands in a tender text.
struct TenderWindows {
  int length = 0;
  // Window hash to one bit per tender document (the last bit for every document past it).
  std::unordered_map<std::uint64_t, std::uint64_t> docs;
};

TenderWindows BuildTenderWindows(const BiddingDocIndex& index, int min_match_words);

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

// Memo of one comparison: block outcomes by left text, tender names by identifier, scored text
// lengths by document. Blocks with the same text get the same marks, so a comparison of many pairs tests
// each text once.
struct BiddingFilterMemo {
  struct Outcome {
    bool tested = false;  // false: empty or untokenisable text, fields left as they were
    check::TextMatchBlock fields;  // the filter's fields; the text itself is the key
    bool namesResolved = false;    // fields.BiddingMatchedDocNames holds the tender names
    std::vector<check::CharSpan> tender;  // the text's tender characters, by character of the text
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
  // The tender windows of the comparison's run length; built by the first filtered result.
  std::optional<TenderWindows> windows;
  // Per bid, one flag per character of its text: text most of the compared bids hold, which
  // counts no more than tender text.
  std::unordered_map<const document::Document*, std::shared_ptr<const std::vector<std::uint8_t>>> mostHeld;

  // The marks of `doc` in mostHeld; empty when it has none.
  std::span<const std::uint8_t> MostHeldOf(const document::Document* doc) const {
    const auto it = mostHeld.find(doc);
    if (it == mostHeld.end() || !it->second) return {};
    return *it->second;
  }
};

class BiddingFilterService {
 public:
  explicit BiddingFilterService(std::shared_ptr<BiddingDocSource> docStore);

  common::Result<BiddingDocIndexPtr> BuildIndex(const std::string& project_id);
  common::Result<BiddingDocIndexPtr> GetIndex(const std::string& project_id);
  void InvalidateIndex(const std::string& project_id);

  // The memo may be null; one comparison passes the same memo for all its results. The rescored
  // similarity weighs the pictures as the pair was scored.
  void FilterComparisonResult(const std::string& project_id, ComparisonResult& result,
                              const BiddingDocIndex* index, const BiddingFilterConfig& cfg,
                              BiddingFilterMemo* memo = nullptr);
  bool isBiddingMatch(const std::string& project_id, check::TextMatchBlock& block,
                      const BiddingDocIndex& index, const BiddingFilterConfig& cfg);
  // The memo's outcome for a block of this text; reads only the index, so threads may test
  // texts at the same time.
  BiddingFilterMemo::Outcome testBlockText(const std::string& project_id, std::string_view text,
                                           const BiddingDocIndex& index, const TenderWindows& windows,
                                           const BiddingFilterConfig& cfg);
  // Resolves the tender names of the memo's outcomes and marks it complete.
  void completeMemo(const std::string& project_id, BiddingFilterMemo& memo);
  void resolveBiddingDocNames(const std::string& project_id, check::TextMatchBlock& block,
                              BiddingFilterMemo* memo = nullptr);

  // What a bid's text counts for in the filtered similarity: its non-blank characters less its
  // tender text and the text most bids hold that is no evidence, so that what the count leaves
  // out is left out of the length it is divided by (check::RemainingChars).
  static std::size_t ScoredChars(const std::string& project_id, const document::Document& doc,
                                 const BiddingDocIndex& index, const TenderWindows& windows,
                                 std::span<const std::uint8_t> most_held);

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
