#include "service/compare/pairing.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "algorithm/text_blocks.h"
#include "common/clock.h"
#include "common/utf8.h"

namespace veltrane::service {

namespace {

using Clock = std::chrono::steady_clock;
using common::MsSince;

// Fingerprints see a text without white space and punctuation, full-width forms folded to
// their ASCII counterparts, so a passage copied with other spacing or punctuation keeps them.
bool IsPunctuation(char32_t c) {
  if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                       (c >= 0x7B && c <= 0x7E);
  return (c >= 0x2000 && c <= 0x206F) ||  // general punctuation: dashes, quotes, ellipsis
         (c >= 0x3000 && c <= 0x303F) ||  // CJK symbols and punctuation: 、。〈〉《》「」【】
         (c >= 0xFE30 && c <= 0xFE4F) ||  // CJK compatibility forms
         c == 0x00B7 || c == 0x00A7 || c == 0x00B0 || c == 0x00D7;
}

std::u32string FingerprintText(std::string_view text) {
  std::u32string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size();) {
    const common::DecodedRune d = common::DecodeRune(text, i);
    i += d.size;
    char32_t c = d.rune;
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;  // full-width ASCII forms
    if (common::IsSpace(c) || c < 0x20 || IsPunctuation(c)) continue;
    out.push_back(c);
  }
  return out;
}

// Grams of this many characters, winnowed over windows that make every shared stretch of the
// guaranteed length hold one whole window.
constexpr int kGramChars = 5;

// The hash of every gram of kGramChars characters.
std::vector<std::uint64_t> GramHashes(const std::u32string& t) {
  std::vector<std::uint64_t> out;
  if (t.size() < static_cast<std::size_t>(kGramChars)) return out;
  out.resize(t.size() - kGramChars + 1);
  for (std::size_t p = 0; p < out.size(); ++p) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int c = 0; c < kGramChars; ++c) {
      h ^= static_cast<std::uint64_t>(t[p + static_cast<std::size_t>(c)]);
      h *= 0x100000001b3ULL;
      h ^= h >> 29;
    }
    out[p] = h == std::numeric_limits<std::uint64_t>::max() ? h - 1 : h;
  }
  return out;
}

// Seeds drawn afresh for every comparison would let a pair whose bands only just collide be
// a candidate in one run and not in the next; fixed ones give one set of pairs for one input.
algorithm::MinHash MakeMinHash(int k, std::optional<std::vector<std::uint64_t>>& seeds) {
  if (seeds) return algorithm::MinHash(std::move(*seeds));
  return algorithm::NewFixedMinHash(k);
}

}  // namespace

RecallConfig DefaultRecallConfig() { return RecallConfig{}; }

std::vector<DocumentPair> generatePairs(ComparisonMode mode, const std::vector<document::DocumentPtr>& docs) {
  std::vector<DocumentPair> pairs;
  const std::size_t n = docs.size();
  switch (mode) {
    case ComparisonMode::kOneToOne:
      if (n >= 2) pairs.push_back({docs[0], docs[1]});
      break;
    case ComparisonMode::kOneToMany:
      for (std::size_t i = 1; i < n; ++i) pairs.push_back({docs[0], docs[i]});
      break;
    case ComparisonMode::kManyToMany:
      if (n >= 2) pairs.reserve(n * (n - 1) / 2);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) pairs.push_back({docs[i], docs[j]});
      }
      break;
  }
  return pairs;
}

struct RecallIndex::PairSink {
  std::unordered_set<std::string> keys;
  void Add(const std::string& a, const std::string& b) {
    if (a == b) return;
    keys.insert(a < b ? a + "|" + b : b + "|" + a);
  }
};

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

void RecallIndex::SetMinMatchWords(int min_match_words) {
  std::unique_lock lock(mu);
  minMatchWords = min_match_words;
}

void RecallIndex::AddTenderDocument(const document::DocumentPtr& doc) {
  if (!doc) return;
  std::unique_lock lock(mu);
  for (std::uint64_t h : GramHashes(FingerprintText(doc->GetTextContent()))) tenderGrams.insert(h);
}

// Winnowing: the smallest gram hash of every window of w consecutive grams, once per place it
// is taken from; ignored grams are never taken. Two texts that share a stretch of w + k - 1
// characters share the fingerprint of the window it holds, unless every gram there is ignored.
std::vector<std::uint64_t> RecallIndex::fingerprints(const std::string& text,
                                                     const std::unordered_set<std::uint64_t>& ignored) const {
  std::vector<std::uint64_t> grams = GramHashes(FingerprintText(text));
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t& h : grams) {
    if (tenderGrams.contains(h) || ignored.contains(h)) h = kNone;
  }
  // Whitespace and punctuation are gone, so allow a passage of the minimum length two of them.
  const int guaranteed = std::max(kGramChars, minMatchWords - 2);
  const auto w = static_cast<std::size_t>(std::max(1, guaranteed - kGramChars + 1));
  std::vector<std::uint64_t> out;
  if (grams.empty()) return out;
  std::size_t taken = grams.size();  // place of the last fingerprint taken
  for (std::size_t start = 0; start + w <= grams.size() || start == 0; ++start) {
    const std::size_t end = std::min(grams.size(), start + w);
    std::size_t best = start;
    for (std::size_t p = start; p < end; ++p) {
      if (grams[p] <= grams[best]) best = p;  // the rightmost minimum
    }
    if (grams[best] != kNone && best != taken) {
      out.push_back(grams[best]);
      taken = best;
    }
    if (end == grams.size()) break;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Pairs that share a fingerprint outside the tender text. A fingerprint that most documents
// hold is form text every bid repeats; it is dropped and the texts are winnowed again without
// it, so that it does not hide the passages around it.
int RecallIndex::recallByFingerprints(PairSink& sink) const {
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  for (const auto& id : docOrder) {
    std::string text = docs.at(id)->GetTextContent();
    if (text.empty()) continue;
    ids.push_back(id);
    texts.push_back(std::move(text));
  }
  const std::size_t n = ids.size();
  if (n < 2) return 0;
  const std::size_t most = n / 2;  // held by more than this many documents: most of them
  std::unordered_set<std::uint64_t> common_prints;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> postings;
  for (int pass = 0; pass < 2; ++pass) {
    postings.clear();
    for (std::size_t d = 0; d < n; ++d) {
      for (std::uint64_t f : fingerprints(texts[d], common_prints)) postings.emplace_back(f, static_cast<std::uint32_t>(d));
    }
    std::sort(postings.begin(), postings.end());
    if (pass == 1) break;
    for (std::size_t k = 0; k < postings.size();) {
      std::size_t e = k;
      while (e < postings.size() && postings[e].first == postings[k].first) ++e;
      if (e - k > most) common_prints.insert(postings[k].first);
      k = e;
    }
    if (common_prints.empty()) break;
  }
  std::vector<char> paired(n * n, 0);
  int hits = 0;
  for (std::size_t k = 0; k < postings.size();) {
    std::size_t e = k;
    while (e < postings.size() && postings[e].first == postings[k].first) ++e;
    if (e - k >= 2 && e - k <= most) {
      for (std::size_t x = k; x < e; ++x) {
        for (std::size_t y = x + 1; y < e; ++y) paired[postings[x].second * n + postings[y].second] = 1;
      }
    }
    k = e;
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      if (paired[a * n + b] != 0 || paired[b * n + a] != 0) {
        sink.Add(ids[a], ids[b]);
        ++hits;
      }
    }
  }
  return hits;
}

void RecallIndex::AddDocument(const document::DocumentPtr& doc) {
  if (!doc) return;
  std::unique_lock lock(mu);
  if (docs.contains(doc->ID)) return;
  docs.emplace(doc->ID, doc);
  docOrder.push_back(doc->ID);
  const std::string text = doc->GetTextContent();
  if (text.empty()) return;  // known, but never part of a pair

  auto blocks = algorithm::BuildBlocksFromText(doc->ID, text, &simhash, &tokenizer, cfg.BlockMaxWords);
  blockIdx.AddBlocks(blocks);
  const int chars = static_cast<int>(common::RuneCount(text));
  auto whole = std::make_shared<algorithm::BlockSimHash>();
  whole->DocID = doc->ID;
  whole->BlockID = -1;
  whole->StartPos = 0;
  whole->EndPos = chars;
  whole->WordCount = chars;
  whole->Hash = simhash.CalculateWithString(text, tokenizer);
  algorithm::BlockPtr whole_block = whole;
  blockIdx.Add(whole_block);
  blocks.push_back(std::move(whole_block));
  docBlocks[doc->ID] = std::move(blocks);

  const auto tokens = tokenizer.Tokenize(text);
  auto sig = minhash.Compute(tokens);
  lshIdx.Add(doc->ID, sig);
  docSigs[doc->ID] = std::move(sig);
}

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

std::vector<DocumentPair> RecallIndex::Recall() const {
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
  // Blocks and LSH find documents alike as a whole; a single copied passage can hide in both.
  recallByFingerprints(sink);
  const auto query_ms = MsSince(start);
  const auto resolve_start = Clock::now();
  // The set's order is arbitrary; sorting the keys keeps the scored order stable between runs.
  std::vector<std::string> keys(sink.keys.begin(), sink.keys.end());
  std::sort(keys.begin(), keys.end());
  std::vector<DocumentPair> pairs;
  pairs.reserve(keys.size());
  for (const auto& key : keys) {
    const auto bar = key.find('|');
    auto a = docs.find(key.substr(0, bar));
    auto b = docs.find(key.substr(bar + 1));
    if (a == docs.end() || b == docs.end()) continue;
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
