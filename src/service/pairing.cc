/*
 * Picks the document pairs a check has to compare, either straight from the mode or by recalling
 * those that look alike. For recall, AddDocument files each text twice, as SimHash blocks and as a
 * MinHash signature in an LSH index. Recall then queries both indexes with every document added so
 * far and merges the hits into distinct pairs. A document counts only for recalls made after it
 * was added. Adding takes mu exclusively, while Recall and Stats share it, so they can run side by
 * side.
 */
#include "service/pairing.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "algorithm/text_blocks.h"
#include "common/utf8.h"

namespace veltrane::service {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Given seeds decide the hash functions and k is then ignored. The vector is moved out of the
// caller's optional, so it must not be read afterwards.
algorithm::MinHash MakeMinHash(int k, std::optional<std::vector<std::uint64_t>>& seeds) {
  if (seeds) return algorithm::MinHash(std::move(*seeds));
  return algorithm::NewMinHash(k);
}

}  // namespace

RecallConfig DefaultRecallConfig() { return RecallConfig{}; }

// Pairs keep the order of docs. One-to-one looks at the first two documents only, one-to-many sets
// the first against each later one, and an unknown mode gives no pairs.
std::vector<DocumentPair> generatePairs(const CheckMode& mode,
                                        const std::vector<document::DocumentPtr>& docs) {
  std::vector<DocumentPair> pairs;
  const std::size_t n = docs.size();
  if (mode == kModeOneToOne) {
    if (n >= 2) pairs.push_back({docs[0], docs[1]});
  } else if (mode == kModeOneToMany) {
    // Starting at 1 also means docs[0] is not touched when the list is empty.
    for (std::size_t i = 1; i < n; ++i) pairs.push_back({docs[0], docs[i]});
  } else if (mode == kModeManyToMany) {
    // Each unordered pair comes once, so 4 documents give 4 * 3 / 2 = 6 pairs: 0-1, 0-2, 0-3, 1-2,
    // 1-3 and 2-3.
    if (n >= 2) pairs.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) pairs.push_back({docs[i], docs[j]});
    }
  }
  return pairs;
}

// Collects hits as text keys with the smaller ID first, so a hit of "b" on "a" and one of "a" on
// "b" both become "a|b" and are kept once. Recall splits a key at its first bar, which relies on
// IDs that contain none.
struct RecallIndex::PairSink {
  std::unordered_set<std::string> keys;
  void Add(const std::string& a, const std::string& b) {
    // A document's own blocks and signature are in the indexes it queries, so a hit on itself must
    // not become a pair.
    if (a == b) return;
    keys.insert(a < b ? a + "|" + b : b + "|" + a);
  }
};

// Sizes below 1 fall back to 3-grams, 16 bands and 8 rows. The fallbacks reach the members built
// here but are not written back to cfg. The tokenizer is built from the member ngramSize, which
// therefore has to be declared before it.
RecallIndex::RecallIndex(int ngram_size, RecallConfig c,
                         std::optional<std::vector<std::uint64_t>> minhash_seeds)
    : cfg(c),
      ngramSize(ngram_size < 1 ? 3 : ngram_size),
      lshIdx(c.LSHBands < 1 ? 16 : c.LSHBands, c.LSHRows < 1 ? 8 : c.LSHRows),
      minhash(MakeMinHash(c.MinHashK, minhash_seeds)),
      tokenizer(algorithm::NewNGramTokenizer(ngramSize)) {}

RecallIndex NewRecallIndex(int ngram_size, RecallConfig cfg) { return RecallIndex(ngram_size, cfg); }

void RecallIndex::SetProjectID(std::string project_id) {
  std::unique_lock lock(mu);
  projectID = std::move(project_id);
}

log::LoggerPtr RecallIndex::logger() const {
  auto base = projectID.empty() ? log::GetLogger() : log::GetProjectLogger(projectID);
  return base->WithCategory("RECALL");
}

// Indexes one document under its ID. A null document is ignored, and so is an ID already present:
// the text added first stays in force, even if the new one differs.
void RecallIndex::AddDocument(const document::DocumentPtr& doc) {
  if (!doc) return;
  std::unique_lock lock(mu);
  if (docs.contains(doc->ID)) return;
  docs.emplace(doc->ID, doc);
  // Recorded before the text is looked at, so a document without text still counts in Stats.
  docOrder.push_back(doc->ID);
  const std::string text = doc->GetTextContent();
  if (text.empty()) return;  // known, but never part of a pair

  auto blocks = algorithm::BuildBlocksFromText(doc->ID, text, &simhash, &tokenizer, cfg.BlockMaxWords);
  blockIdx.AddBlocks(blocks);
  // Counted in code points rather than bytes, so a Chinese character counts as one and not as
  // three.
  const int chars = static_cast<int>(common::RuneCount(text));
  auto whole = std::make_shared<algorithm::BlockSimHash>();
  whole->DocID = doc->ID;
  // The number -1 marks the block that spans the whole text; recallByBlocks recognises it by this
  // and applies the document distance instead of the block distance.
  whole->BlockID = -1;
  whole->StartPos = 0;
  whole->EndPos = chars;
  whole->WordCount = chars;
  whole->Hash = simhash.CalculateWithString(text, tokenizer);
  algorithm::BlockPtr whole_block = whole;
  blockIdx.Add(whole_block);
  // Appended only after AddBlocks has run, so the index receives this block once, while docBlocks
  // still keeps it for the queries.
  blocks.push_back(std::move(whole_block));
  docBlocks[doc->ID] = std::move(blocks);

  const auto tokens = tokenizer.Tokenize(text);
  auto sig = minhash.Compute(tokens);
  // The index needs the signature before the next line moves it away.
  lshIdx.Add(doc->ID, sig);
  docSigs[doc->ID] = std::move(sig);
}

// Returns raw hits, including repeats and hits on the document itself, so the count can be far
// above the number of pairs. The caller must hold mu. A document without text has no entry and
// gives 0.
int RecallIndex::recallByBlocks(const std::string& id, PairSink& sink) const {
  auto it = docBlocks.find(id);
  if (it == docBlocks.end()) return 0;
  int count = 0;
  for (const auto& block : it->second) {
    const int max_dist = block->BlockID == -1 ? cfg.DocMaxDist : cfg.BlockMaxDist;
    for (const auto& cand : blockIdx.QueryCandidates(block, max_dist)) {
      sink.Add(id, cand.Block->DocID);
      ++count;
    }
  }
  return count;
}

// Counts like recallByBlocks, and also needs mu held by the caller. It finds documents through
// their signatures, so a pair can be recalled here even when no block came close enough.
int RecallIndex::recallByLSH(const std::string& id, PairSink& sink) const {
  auto it = docSigs.find(id);
  if (it == docSigs.end()) return 0;
  int count = 0;
  for (const auto& other : lshIdx.QueryCandidates(it->second)) {
    sink.Add(id, other);
    ++count;
  }
  return count;
}

// Each document queries both indexes, so a pair may be found from either side and by either
// method; the sink folds these into one.
std::vector<DocumentPair> RecallIndex::Recall() const {
  // Taken before the lock, so queryMs and totalMs include any wait for a running AddDocument.
  const auto start = Clock::now();
  std::shared_lock lock(mu);
  if (docOrder.size() < 2) return {};
  PairSink sink;
  int block_hits = 0;
  int lsh_hits = 0;
  for (const auto& id : docOrder) {
    block_hits += recallByBlocks(id, sink);
    lsh_hits += recallByLSH(id, sink);
  }
  const auto query_ms = MsSince(start);
  const auto resolve_start = Clock::now();
  // The set's order is arbitrary; sorting the keys keeps the scored order stable between runs.
  std::vector<std::string> keys(sink.keys.begin(), sink.keys.end());
  std::sort(keys.begin(), keys.end());
  std::vector<DocumentPair> pairs;
  pairs.reserve(keys.size());
  for (const auto& key : keys) {
    // For "doc1|doc2" the bar is at 4, giving "doc1" and, from position 5, "doc2".
    const auto bar = key.find('|');
    auto a = docs.find(key.substr(0, bar));
    auto b = docs.find(key.substr(bar + 1));
    if (a == docs.end() || b == docs.end()) continue;
    // The smaller ID comes first, whatever the order in which the documents were added.
    pairs.push_back({a->second, b->second});
  }
  const auto resolve_ms = MsSince(resolve_start);
  logger()->InfoWithFields("召回查询完成", {{"docCount", docOrder.size()},
                                            {"candidates", pairs.size()},
                                            {"blockHits", block_hits},
                                            {"lshHits", lsh_hits},
                                            {"queryMs", query_ms},
                                            {"resolveMs", resolve_ms},
                                            {"totalMs", MsSince(start)}});
  return pairs;
}

// The caller passes the number of recalled pairs, since the index does not keep it. With 10
// documents there are 45 full pairs, so 9 candidates give a reduction of 1 - 9 / 45 = 0.8. Below
// two documents there is nothing to divide by and the ratio is 0.
RecallStats RecallIndex::Stats(int candidate_pairs) const {
  std::shared_lock lock(mu);
  RecallStats s;
  s.docCount = static_cast<int>(docOrder.size());
  s.candidatePairs = candidate_pairs;
  s.fullPairCount = s.docCount * (s.docCount - 1) / 2;
  s.reductionRatio = s.fullPairCount > 0
                         ? 1 - static_cast<double>(candidate_pairs) / static_cast<double>(s.fullPairCount)
                         : 0;
  s.blockStats = blockIdx.GetStats();
  s.lshStats = lshIdx.GetStats();
  return s;
}

void RecallIndex::LogStats(int candidate_pairs) const {
  const auto s = Stats(candidate_pairs);
  logger()->InfoWithFields("召回索引统计", {{"docCount", s.docCount},
                                            {"candidatePairs", s.candidatePairs},
                                            {"fullPairCount", s.fullPairCount},
                                            {"reductionRatio", s.reductionRatio},
                                            {"totalBlocks", s.blockStats.BlockCount},
                                            {"lshBuckets", s.lshStats.BucketCount}});
}

}  // namespace veltrane::service
