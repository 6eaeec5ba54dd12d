// Which pairs a comparison scores: by mode, or for a large N:N set the candidates of a recall
// index built for that one comparison.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "algorithm/block_simhash_index.h"
#include "algorithm/lsh_index.h"
#include "algorithm/minhash.h"
#include "algorithm/ngram_tokenizer.h"
#include "algorithm/simhash.h"
#include "log/logger.h"
#include "service/compare/comparison_types.h"

namespace veltrane::service {

std::vector<DocumentPair> generatePairs(ComparisonMode mode, const std::vector<document::DocumentPtr>& docs);

struct RecallStats {
  int docCount = 0;
  int candidatePairs = 0;
  int fullPairCount = 0;
  double reductionRatio = 0;
  algorithm::BlockIndexStats blockStats;
  algorithm::LSHStats lshStats;
};

class RecallIndex {
 public:
  // Seeds come from one fixed sequence unless given, so one input gives one set of pairs.
  RecallIndex(int ngram_size, RecallConfig cfg,
              std::optional<std::vector<std::uint64_t>> minhash_seeds = std::nullopt);

  void SetProjectID(std::string project_id);
  // Shortest passage, in characters, that recall must not lose (11 unless set).
  void SetMinMatchWords(int min_match_words);
  void AddDocument(const document::DocumentPtr& doc);
  // A tender document: passages from it make no candidates.
  void AddTenderDocument(const document::DocumentPtr& doc);
  std::vector<DocumentPair> Recall() const;
  RecallStats Stats(int candidate_pairs) const;
  void LogStats(int candidate_pairs) const;

 private:
  struct PairSink;
  int recallByBlocks(const std::string& id, PairSink& sink) const;
  int recallByLSH(const std::string& id, PairSink& sink) const;
  int recallByFingerprints(PairSink& sink) const;
  std::vector<std::uint64_t> fingerprints(const std::string& text,
                                          const std::unordered_set<std::uint64_t>& ignored) const;
  log::LoggerPtr logger() const;

  RecallConfig cfg;
  int ngramSize;
  algorithm::BlockSimHashIndex blockIdx;
  algorithm::LSHIndex lshIdx;
  algorithm::MinHash minhash;
  algorithm::SimHash simhash{64};
  algorithm::NGramTokenizer tokenizer;
  std::map<std::string, std::vector<algorithm::BlockPtr>> docBlocks;
  std::map<std::string, algorithm::MinHashSignature> docSigs;
  std::map<std::string, document::DocumentPtr> docs;
  std::vector<std::string> docOrder;
  std::string projectID;
  int minMatchWords = 11;
  std::unordered_set<std::uint64_t> tenderGrams;  // the fingerprint grams of the tender texts
  mutable std::shared_mutex mu;
};

RecallIndex NewRecallIndex(int ngram_size, RecallConfig cfg);

}  // namespace veltrane::service
