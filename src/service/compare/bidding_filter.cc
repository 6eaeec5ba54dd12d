#include "service/compare/bidding_filter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.h"
#include "log/logger.h"
#include "storage/stores.h"

namespace veltrane::service {

namespace {

log::LoggerPtr FilterLogger(const std::string& project_id) {
  return log::GetProjectLogger(project_id)->WithCategory("BIDDING_FILTER");
}

// The first 60 characters and "…" for the log lines.
std::string CutForLog(std::string_view text) {
  std::size_t pos = 0;
  int chars = 0;
  while (pos < text.size() && chars < 60) {
    pos += common::DecodeRune(text, pos).size;
    ++chars;
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "…";
}

void CopyFilterFields(const check::TextMatchBlock& from, check::TextMatchBlock& to) {
  to.FilteredByBidding = from.FilteredByBidding;
  to.BiddingCoverageRatio = from.BiddingCoverageRatio;
  to.BiddingMatchedNGrams = from.BiddingMatchedNGrams;
  to.BiddingTotalNGrams = from.BiddingTotalNGrams;
  to.BiddingMatchedDocIDs = from.BiddingMatchedDocIDs;
  to.BiddingMatchedText = from.BiddingMatchedText;
}

class StoreSource final : public BiddingDocSource {
 public:
  explicit StoreSource(std::shared_ptr<storage::DocumentStore> store) : store_(std::move(store)) {}
  common::Result<std::vector<document::DocumentPtr>> GetByProject(const std::string& project_id,
                                                                  const std::string& doc_type) override {
    return store_->GetByProject(project_id, doc_type);
  }
  common::Result<document::DocumentPtr> GetByID(const std::string& id) override { return store_->GetByID(id); }

 private:
  std::shared_ptr<storage::DocumentStore> store_;
};

}  // namespace

std::shared_ptr<BiddingDocSource> StoreDocSource(std::shared_ptr<storage::DocumentStore> store) {
  if (!store) return nullptr;
  return std::make_shared<StoreSource>(std::move(store));
}

BiddingFilterService::BiddingFilterService(std::shared_ptr<BiddingDocSource> store)
    : docStore(std::move(store)) {}

std::shared_ptr<BiddingFilterService> NewBiddingFilterService(std::shared_ptr<BiddingDocSource> store) {
  return std::make_shared<BiddingFilterService>(std::move(store));
}

common::Result<BiddingDocIndexPtr> BiddingFilterService::BuildIndex(const std::string& project_id) {
  auto logger = FilterLogger(project_id);
  std::vector<document::DocumentPtr> docs;
  if (docStore) {
    auto got = docStore->GetByProject(project_id, std::string(document::DocTypeText(document::kDocTypeBidding)));
    if (!got) return common::FailWrap("获取招标文件失败", got.error());
    docs = std::move(*got);
  }
  logger->Debugf("BuildIndex: projectID={}, 招标文件数量={}", project_id, docs.size());
  if (docs.empty()) {
    logger->Infof("BuildIndex: 项目 {} 无招标文件，返回空索引（所有段落都不会有「招标文件内容」标注）", project_id);
    return BiddingDocIndexPtr{};
  }
  auto index = std::make_shared<BiddingDocIndex>();
  index->NGramSize = GetDefaultConfig().NGramSize;
  const auto tokenizer = algorithm::NewNGramTokenizer(index->NGramSize);
  for (const auto& doc : docs) {
    if (!doc) continue;
    const std::string text = doc->GetTextContent();
    logger->Debugf("BuildIndex: docID={}, contentLen={}, wordCount={}", doc->ID, text.size(),
                   doc->Metadata.WordCount);
    if (text.empty()) continue;
    index->BiddingDocIDs.push_back(doc->ID);
    for (const auto& token : tokenizer.Tokenize(text)) {
      index->InvertedIndex[std::string(token.Text)].push_back({doc->ID, token.Position});
    }
    index->TotalChars += static_cast<int>(common::RuneCount(text));
  }
  index->TotalNGrams = static_cast<int>(index->InvertedIndex.size());
  BiddingDocIndexPtr built = index;
  {
    std::unique_lock lock(cacheMutex);
    indexCache[project_id] = built;
  }
  return built;
}

common::Result<BiddingDocIndexPtr> BiddingFilterService::GetIndex(const std::string& project_id) {
  {
    std::shared_lock lock(cacheMutex);
    auto it = indexCache.find(project_id);
    if (it != indexCache.end()) {
      FilterLogger(project_id)->Debugf("GetIndex: 命中缓存 projectID={} index=true", project_id);
      return it->second;
    }
  }
  return BuildIndex(project_id);
}

void BiddingFilterService::InvalidateIndex(const std::string& project_id) {
  std::unique_lock lock(cacheMutex);
  indexCache.erase(project_id);
}

void BiddingFilterService::UpdateDefaultConfig(const BiddingFilterConfig& cfg) {
  std::unique_lock lock(cacheMutex);
  defaultConfig = cfg;
}

BiddingFilterConfig BiddingFilterService::GetDefaultConfig() const {
  std::shared_lock lock(cacheMutex);
  return defaultConfig;
}

AlignedCount maxAlignedCount(const algorithm::TokenList& tokens, const BiddingDocIndex& index) {
  // A tender document's rank is its first place in BiddingDocIDs; one not listed ranks after all.
  struct Doc {
    std::string_view id;
    int rank;
  };
  std::vector<Doc> docs;  // the documents met in the postings; few, so found by a linear search
  auto rank_of = [&](std::string_view id) {
    const auto& ids = index.BiddingDocIDs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return static_cast<int>(i);
    }
    return static_cast<int>(ids.size());
  };
  auto doc_of = [&](const std::string& id) {
    for (std::size_t d = 0; d < docs.size(); ++d) {
      if (docs[d].id == id) return static_cast<int>(d);
    }
    docs.push_back({id, rank_of(id)});
    return static_cast<int>(docs.size() - 1);
  };
  // Ties go to the lower rank, then to the identifier and the diagonal that sort first.
  auto before = [&](int a, int b) {
    if (docs[a].rank != docs[b].rank) return docs[a].rank < docs[b].rank;
    return docs[a].id < docs[b].id;
  };

  // One (token, posting) lands on one diagonal, so the count of equal keys is its set's size.
  std::vector<const std::vector<BiddingDocPosition>*> postings(tokens.size(), nullptr);
  std::vector<std::pair<int, long long>> keys;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto it = index.InvertedIndex.find(std::string(tokens[i].Text));
    if (it == index.InvertedIndex.end()) continue;
    postings[i] = &it->second;
    for (const auto& posting : it->second) {
      // By text positions on both sides: a window of stop characters that the tokenizer drops
      // leaves a gap in the token numbers but not in the positions of a verbatim copy.
      keys.emplace_back(doc_of(posting.DocID),
                        static_cast<long long>(posting.Position) - static_cast<long long>(tokens[i].Position));
    }
  }
  AlignedCount out;
  if (keys.empty()) return out;
  // Counted in a table per document over the diagonals met (no posting lies before its text's
  // start, no token after the block's last), kept by each thread and cleared where used.
  const long long offset = tokens[tokens.size() - 1].Position;
  long long top = 0;
  for (const auto& key : keys) top = std::max(top, key.second);
  const auto span = static_cast<std::size_t>(top + offset + 1);
  thread_local std::vector<int> counts;
  thread_local std::vector<std::size_t> touched;
  if (counts.size() < span * docs.size()) counts.resize(span * docs.size(), 0);
  touched.clear();
  struct Run {
    std::pair<int, long long> key;
    int count;
  };
  Run best_run{{0, 0}, 0};
  bool have_best = false;
  for (const auto& [doc, diag] : keys) {
    const long long slot = diag + offset;
    if (slot < 0 || static_cast<std::size_t>(slot) >= span) continue;  // outside the indexed text
    const std::size_t at = static_cast<std::size_t>(doc) * span + static_cast<std::size_t>(slot);
    if (counts[at]++ == 0) touched.push_back(at);
  }
  // The best diagonal: the largest count; ties to the document that ranks first, then to the
  // smaller diagonal.
  std::vector<int> tied;
  for (std::size_t at : touched) {
    const Run r{{static_cast<int>(at / span), static_cast<long long>(at % span) - offset}, counts[at]};
    if (!have_best || r.count > best_run.count ||
        (r.count == best_run.count &&
         (before(r.key.first, best_run.key.first) ||
          (r.key.first == best_run.key.first && r.key.second < best_run.key.second)))) {
      best_run = r;
      have_best = true;
    }
  }
  for (std::size_t at : touched) {
    const int d = static_cast<int>(at / span);
    if (counts[at] == best_run.count && std::find(tied.begin(), tied.end(), d) == tied.end()) tied.push_back(d);
    counts[at] = 0;
  }
  const Run* best = &best_run;
  out.count = best->count;
  std::sort(tied.begin(), tied.end(), before);
  for (int d : tied) out.docIDs.emplace_back(docs[d].id);
  const std::string_view best_id = docs[best->key.first].id;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (postings[i] == nullptr) continue;
    for (const auto& posting : *postings[i]) {
      if (posting.DocID == best_id &&
          static_cast<long long>(posting.Position) - static_cast<long long>(tokens[i].Position) == best->key.second) {
        out.tokenNumbers.push_back(static_cast<int>(i));
        break;
      }
    }
  }
  return out;
}

// Each run of consecutive token numbers spells the stretch of the block's normalised text from
// its first token's start to its last token's end, so characters under dropped stop windows
// are kept.
std::string buildBiddingMatchedText(const algorithm::TokenList& tokens, const std::vector<int>& numbers,
                                    int /*ngram_size*/) {
  const std::u32string text = common::DecodeUtf8(tokens.text());
  std::string out;
  bool first_run = true;
  for (std::size_t k = 0; k < numbers.size();) {
    std::size_t e = k;
    while (e + 1 < numbers.size() && numbers[e + 1] == numbers[e] + 1) ++e;
    const int a = numbers[k];
    const int b = numbers[e];
    k = e + 1;
    if (a < 0 || static_cast<std::size_t>(b) >= tokens.size()) continue;
    const auto from = static_cast<std::size_t>(tokens[static_cast<std::size_t>(a)].Position);
    const auto to = static_cast<std::size_t>(tokens[static_cast<std::size_t>(b)].Position) +
                    common::RuneCount(tokens[static_cast<std::size_t>(b)].Text);
    if (from >= to || to > text.size()) continue;
    if (!first_run) out += "…";
    first_run = false;
    out += common::EncodeUtf8(std::u32string_view(text).substr(from, to - from));
  }
  return out;
}

namespace {

// The filter's marks of a block whose left text is `text`, set on `block`.
bool MarkBlock(const std::string& project_id, std::string_view text, check::TextMatchBlock& block,
               const BiddingDocIndex& index, const BiddingFilterConfig& cfg) {
  auto logger = FilterLogger(project_id);
  if (text.empty()) {
    logger->Debug("isBiddingMatch: 匹配块文本为空，跳过招标匹配（无标注）");
    return false;
  }
  const auto tokens = algorithm::NewNGramTokenizer(index.NGramSize).Tokenize(text);
  if (tokens.empty()) {
    logger->Debugf("isBiddingMatch: 匹配块无可分词 trigram，跳过招标匹配（无标注）: text={:?}", CutForLog(text));
    return false;
  }
  auto aligned = maxAlignedCount(tokens, index);
  const int total = static_cast<int>(tokens.size());
  const double threshold = total < 10 ? 1.0 : cfg.CoverageThreshold;
  const double ratio = static_cast<double>(aligned.count) / static_cast<double>(total);
  block.BiddingCoverageRatio = ratio;
  block.BiddingMatchedNGrams = aligned.count;
  block.BiddingTotalNGrams = total;
  block.BiddingMatchedDocIDs = aligned.docIDs;
  block.BiddingMatchedText = buildBiddingMatchedText(tokens, aligned.tokenNumbers, index.NGramSize);
  block.FilteredByBidding = ratio >= threshold;
  logger->Debugf("isBiddingMatch: text={:?} matched={}/{}({:.0f}% threshold={:.0f}%) filtered={} docIDs={}",
                 CutForLog(text), aligned.count, total, ratio * 100, threshold * 100, block.FilteredByBidding,
                 fmt::format("[{}]", fmt::join(aligned.docIDs, " ")));
  return block.FilteredByBidding;
}

}  // namespace

bool BiddingFilterService::isBiddingMatch(const std::string& project_id, check::TextMatchBlock& block,
                                          const BiddingDocIndex& index, const BiddingFilterConfig& cfg) {
  return MarkBlock(project_id, block.LeftText.view(), block, index, cfg);
}

BiddingFilterMemo::Outcome BiddingFilterService::testBlockText(const std::string& project_id, std::string_view text,
                                                               const BiddingDocIndex& index,
                                                               const BiddingFilterConfig& cfg) {
  BiddingFilterMemo::Outcome outcome;
  MarkBlock(project_id, text, outcome.fields, index, cfg);
  outcome.tested = outcome.fields.BiddingTotalNGrams > 0;
  return outcome;
}

void BiddingFilterService::completeMemo(const std::string& project_id, BiddingFilterMemo& memo) {
  memo.complete = false;
  if (docStore) {
    for (auto& [text, outcome] : memo.blocks) {
      if (!outcome.tested || outcome.fields.BiddingMatchedDocIDs.empty()) continue;
      resolveBiddingDocNames(project_id, outcome.fields, &memo);
      outcome.namesResolved = true;
    }
  }
  memo.complete = true;
}

void BiddingFilterService::resolveBiddingDocNames(const std::string& project_id, check::TextMatchBlock& block,
                                                  BiddingFilterMemo* memo) {
  auto logger = FilterLogger(project_id);
  if (!docStore) {
    logger->Debugf("resolveBiddingDocNames: docStore 为 nil，无法解析招标文件名称(仅保留ID): docIDs=[{}]",
                   fmt::join(block.BiddingMatchedDocIDs, " "));
    return;
  }
  if (block.BiddingMatchedDocIDs.empty()) return;
  std::vector<std::string> names;
  for (const auto& id : block.BiddingMatchedDocIDs) {
    std::optional<std::string> name;
    auto cached = memo != nullptr ? memo->names.find(id) : decltype(memo->names)::iterator{};
    if (memo != nullptr && cached != memo->names.end()) {
      name = cached->second;
    } else {
      auto got = docStore->GetByID(id);
      if (!got || !*got) {
        logger->Warnf("resolveBiddingDocNames: 招标文件ID {:?} 查询失败或不存在，无法解析名称: err={}", id,
                      got ? std::string("<nil>") : got.error().message());
      } else {
        name = (*got)->Name;
      }
      if (memo != nullptr && !memo->complete) memo->names.emplace(id, name);
    }
    if (name && !name->empty()) names.push_back(*name);
  }
  block.BiddingMatchedDocNames = std::move(names);
}

namespace {

// Characters of the left text that lie in at least one block not marked as tender text: blocks
// overlap (the whole-text runs and the paragraph runs find the same passages), so each
// character counts once.
std::int64_t UnmarkedChars(const ComparisonResult& result) {
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const auto* blocks : {&result.TextMatches, &result.ParagraphMatches}) {
    for (const auto& b : *blocks) {
      if (b.FilteredByBidding) continue;
      const auto len = static_cast<std::int64_t>(common::RuneCount(b.LeftText));
      if (len > 0) spans.emplace_back(b.LeftPos, b.LeftPos + len);
    }
  }
  std::sort(spans.begin(), spans.end());
  std::int64_t total = 0;
  std::int64_t covered_to = std::numeric_limits<std::int64_t>::min();
  for (const auto& [from, to] : spans) {
    const std::int64_t start = std::max(from, covered_to);
    if (to > start) total += to - start;
    covered_to = std::max(covered_to, to);
  }
  return total;
}

}  // namespace

void BiddingFilterService::FilterComparisonResult(const std::string& project_id, ComparisonResult& result,
                                                  const BiddingDocIndex* index, const BiddingFilterConfig& cfg,
                                                  BiddingFilterMemo* memo, bool imageEnabled) {
  auto logger = FilterLogger(project_id);
  logger->Debugf("FilterComparisonResult: index nil={}, invertedIndex len={}, totalNGrams={}", index == nullptr,
                 index ? index->InvertedIndex.size() : 0, index ? index->TotalNGrams : 0);
  if (index == nullptr || index->InvertedIndex.empty()) {
    result.BiddingFilterEnabled = false;
    return;
  }
  result.OriginalSimilarity = result.Similarity;
  result.BiddingFilterEnabled = true;

  auto test_block = [&](check::TextMatchBlock& block) {
    bool marked = false;
    if (memo != nullptr) {
      const BiddingFilterMemo::Outcome* found = nullptr;
      BiddingFilterMemo::Outcome own;
      auto it = memo->blocks.find(block.LeftText.view());
      if (it != memo->blocks.end()) {
        found = &it->second;
      } else if (memo->complete) {
        own = testBlockText(project_id, block.LeftText.view(), *index, cfg);
        found = &own;
      } else {
        found = &memo->blocks.emplace(block.LeftText.str(), testBlockText(project_id, block.LeftText.view(), *index, cfg))
                     .first->second;
      }
      if (found->tested) {
        CopyFilterFields(found->fields, block);
        marked = block.FilteredByBidding;
        if (found->namesResolved) {
          block.BiddingMatchedDocNames = found->fields.BiddingMatchedDocNames;
          return marked;
        }
      }
    } else {
      marked = isBiddingMatch(project_id, block, *index, cfg);
    }
    resolveBiddingDocNames(project_id, block, memo);
    return marked;
  };

  struct Tally {
    int blocks = 0, marked = 0, covered = 0, words = 0;
  };
  auto run = [&](std::vector<check::TextMatchBlock>& blocks) {
    Tally t;
    for (auto& block : blocks) {
      ++t.blocks;
      if (test_block(block)) {
        ++t.marked;
        t.words += block.MatchWords;
      }
      if (block.BiddingCoverageRatio > 0) ++t.covered;
    }
    return t;
  };
  const Tally text = run(result.TextMatches);
  const Tally para = run(result.ParagraphMatches);

  if (result.LeftDoc && result.RightDoc) {
    auto chars = [&](const document::Document* doc) {
      if (memo != nullptr) {
        auto it = memo->chars.find(doc);
        if (it != memo->chars.end()) return it->second;
      }
      const std::size_t n = common::RuneCount(doc->GetTextContent());
      if (memo != nullptr && !memo->complete) memo->chars.emplace(doc, n);
      return n;
    };
    const auto longer = std::max(chars(result.LeftDoc.get()), chars(result.RightDoc.get()));
    if (longer > 0) {
      // The text similarity without the tender text, weighted with the pictures and the
      // properties as the pair was scored, so that those keep counting.
      const double filtered =
          std::clamp(static_cast<double>(UnmarkedChars(result)) / static_cast<double>(longer), 0.0, 1.0);
      result.Similarity = weightedSimilarity(filtered, result.ImageSimilarity, result.MetaSimilarity, imageEnabled);
    }
  }
  result.BiddingFilteredMatchWords = text.words + para.words;
  result.BiddingFilteredBlocks = text.marked + para.marked;
  logger->Infof("FilterComparisonResult: textBlocks={}(过滤{},覆盖率>0={}) paraBlocks={}(过滤{},覆盖率>0={}) 过滤字数={} 相似度重算前{:.2f}→后{:.2f}",
                text.blocks, text.marked, text.covered, para.blocks, para.marked, para.covered,
                result.BiddingFilteredMatchWords, result.OriginalSimilarity, result.Similarity);
}

std::vector<check::TextMatchBlock> BiddingFilterService::GetFilteredMatches(
    const std::vector<check::TextMatchBlock>& blocks, bool show_marked) {
  if (show_marked) return blocks;
  std::vector<check::TextMatchBlock> out;
  for (const auto& b : blocks) {
    if (!b.FilteredByBidding) out.push_back(b);
  }
  return out;
}

BiddingFilterStats BiddingFilterService::GetFilterStats(const ComparisonResult& r) {
  BiddingFilterStats s;
  s.OriginalSimilarity = r.OriginalSimilarity;
  s.AdjustedSimilarity = r.Similarity;
  s.SimilarityReduction = r.OriginalSimilarity - r.Similarity;
  s.TotalMatchWords = r.TotalMatchWords;
  s.BiddingFilteredMatchWords = r.BiddingFilteredMatchWords;
  s.BiddingFilteredBlocks = r.BiddingFilteredBlocks;
  s.FilterEnabled = r.BiddingFilterEnabled;
  return s;
}

}  // namespace veltrane::service
