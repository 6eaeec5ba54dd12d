/*
 * Finds the parts of matched blocks that also stand in a project's tender documents and scores the
 * pair again on what is left. BuildIndex turns the tender texts into an index, BuildTenderWindows
 * hashes every stretch of the minimum run length in it, MarkText flags the characters of a text
 * that such stretches cover, and MarkOwn cuts them out of a block's runs. FilterComparisonResult
 * drives these steps for both block lists, then divides the remaining evidence by the longer
 * remaining text. A memo can share outcomes between results: it is filled by one thread, closed by
 * completeMemo and only read after that.
 */
#include "service/compare/bidding_filter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "check/evidence.h"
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
  // Steps by whole decoded characters, so the cut never splits a UTF-8 sequence: 61 three-byte
  // characters are cut at byte 180. A text of exactly 60 characters ends with pos at its size and
  // comes back without the ellipsis.
  std::size_t pos = 0;
  int chars = 0;
  while (pos < text.size() && chars < 60) {
    pos += common::DecodeRune(text, pos).size;
    ++chars;
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "…";
}

// The tender names are left out because they are resolved later than the marks. FilteredByBidding
// as copied here describes the whole text; MarkOwn sets it again from the runs of the block at
// hand.
void CopyFilterFields(const check::TextMatchBlock& from, check::TextMatchBlock& to) {
  to.FilteredByBidding = from.FilteredByBidding;
  to.BiddingCoverageRatio = from.BiddingCoverageRatio;
  to.BiddingMatchedNGrams = from.BiddingMatchedNGrams;
  to.BiddingTotalNGrams = from.BiddingTotalNGrams;
  to.BiddingMatchedDocIDs = from.BiddingMatchedDocIDs;
  to.BiddingMatchedText = from.BiddingMatchedText;
}

// Adapts the document store to the narrow interface the filter reads through, and shares ownership
// of the store.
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
  // A null store gives a null source rather than a wrapper round nothing, because the service
  // tests docStore itself before it reads.
  if (!store) return nullptr;
  return std::make_shared<StoreSource>(std::move(store));
}

BiddingFilterService::BiddingFilterService(std::shared_ptr<BiddingDocSource> store)
    : docStore(std::move(store)) {}

std::shared_ptr<BiddingFilterService> NewBiddingFilterService(std::shared_ptr<BiddingDocSource> store) {
  return std::make_shared<BiddingFilterService>(std::move(store));
}

// Reads and indexes the tender texts without holding the lock and takes it only to publish the
// finished index, so other projects' lookups go on meanwhile. Two threads may build the same
// project at once; the later one replaces the cached entry, and the earlier caller keeps its own
// index through the shared pointer.
common::Result<BiddingDocIndexPtr> BiddingFilterService::BuildIndex(const std::string& project_id) {
  auto logger = FilterLogger(project_id);
  std::vector<document::DocumentPtr> docs;
  // Without a document source the list stays empty, and the result is a successful null index, not
  // an error.
  if (docStore) {
    auto got = docStore->GetByProject(project_id, std::string(document::DocTypeText(document::kDocTypeBidding)));
    if (!got) return common::FailWrap("获取招标文件失败", got.error());
    docs = std::move(*got);
  }
  logger->Debugf("BuildIndex: projectID={}, 招标文件数量={}", project_id, docs.size());
  // The null index is not cached, so the next GetIndex asks the store again and picks up a tender
  // document added since.
  if (docs.empty()) {
    logger->Infof("BuildIndex: 项目 {} 无招标文件，返回空索引（所有段落都不会有「招标文件内容」标注）", project_id);
    return BiddingDocIndexPtr{};
  }
  auto index = std::make_shared<BiddingDocIndex>();
  // The index carries the n-gram size it was built with. MarkText tokenises with that size, so a
  // later UpdateDefaultConfig cannot make a cached index and the tokens of a block disagree.
  index->NGramSize = GetDefaultConfig().NGramSize;
  const auto tokenizer = algorithm::NewNGramTokenizer(index->NGramSize);
  for (const auto& doc : docs) {
    if (!doc) continue;
    const std::string text = doc->GetTextContent();
    logger->Debugf("BuildIndex: docID={}, contentLen={}, wordCount={}", doc->ID, text.size(),
                   doc->Metadata.WordCount);
    if (text.empty()) continue;
    // Both lists grow together and only after the empty texts are skipped, so RunTexts[d] belongs
    // to BiddingDocIDs[d]. The document bits in TenderWindows rely on that pairing.
    index->BiddingDocIDs.push_back(doc->ID);
    index->RunTexts.push_back(check::MakeRunText(text, tokenizer).keys);
    for (const auto& token : tokenizer.Tokenize(text)) {
      index->InvertedIndex[std::string(token.Text)].push_back({doc->ID, token.Position});
    }
    index->TotalChars += static_cast<int>(common::RuneCount(text));
  }
  // This counts distinct n-grams, not their occurrences: a trigram found five times has five
  // postings but adds one.
  index->TotalNGrams = static_cast<int>(index->InvertedIndex.size());
  BiddingDocIndexPtr built = index;
  {
    std::unique_lock lock(cacheMutex);
    indexCache[project_id] = built;
  }
  return built;
}

// The shared lock must end with its block before BuildIndex runs, because BuildIndex takes the
// same mutex, first shared and then exclusively, and it is not recursive.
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

// Drops only the cache's reference: a comparison that still holds the shared pointer goes on with
// the old index. Call this when the project's tender documents change, since GetIndex does not
// compare a cached index with the store.
void BiddingFilterService::InvalidateIndex(const std::string& project_id) {
  std::unique_lock lock(cacheMutex);
  indexCache.erase(project_id);
}

// Affects indexes built from now on; those already cached keep their n-gram size until they are
// invalidated.
void BiddingFilterService::UpdateDefaultConfig(const BiddingFilterConfig& cfg) {
  std::unique_lock lock(cacheMutex);
  defaultConfig = cfg;
}

// Returns a copy made under the lock, so the caller sees one whole configuration even while
// another thread updates it.
BiddingFilterConfig BiddingFilterService::GetDefaultConfig() const {
  std::shared_lock lock(cacheMutex);
  return defaultConfig;
}

// Maps the hash of each window to the set of tender documents holding it. The length is raised to
// at least 1 because MarkText looks up the window's last character at w + length - 1.
TenderWindows BuildTenderWindows(const BiddingDocIndex& index, int min_match_words) {
  TenderWindows w;
  w.length = std::max(1, min_match_words);
  for (std::size_t d = 0; d < index.RunTexts.size(); ++d) {
    // A shift by 64 or more is undefined, so the documents from place 63 on share the last bit:
    // place 2 gives the value 4, and places 63 and 70 both give bit 63. MarkText applies the same
    // cap when it turns bits back into identifiers.
    const std::uint64_t bit = 1ULL << std::min<std::size_t>(d, 63);
    for (std::uint64_t h : check::WindowHashes(index.RunTexts[d], w.length)) w.docs[h] |= bit;
  }
  return w;
}

// Finds the longest aligned agreement between a block and the tender texts. Each shared n-gram
// votes for a diagonal, its position in the tender text minus its position in the block. Tokens at
// 0, 1 and 2 found at 10, 11 and 12 all vote for diagonal 10, which counts 3; a chance hit
// elsewhere votes for another diagonal. Documents that reach the best count are all returned, but
// the token numbers come from the single winning diagonal.
AlignedCount maxAlignedCount(const algorithm::TokenList& tokens, const BiddingDocIndex& index) {
  // A tender document's rank is its first place in BiddingDocIDs; one not listed ranks after all.
  struct Doc {
    std::string_view id;
    int rank;
  };
  // The identifiers are views into the index's strings, so the index must outlive the call.
  // Documents are referred to by place in this vector, which stays valid when it grows.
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
  // The table is only grown, and the new cells start at zero. Every cell must be zero between
  // calls, since neither this line nor the counting loop clears what an earlier call left.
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
    // Records a cell on its first vote only, so the later passes visit the used cells once each
    // instead of scanning the whole table.
    if (counts[at]++ == 0) touched.push_back(at);
  }
  // The best diagonal: the largest count; ties to the document that ranks first, then to the
  // smaller diagonal.
  std::vector<int> tied;
  for (std::size_t at : touched) {
    // Undoes the cell number: with a span of 16 and an offset of 5, cell 19 is document 1, slot 3,
    // diagonal -2.
    const Run r{{static_cast<int>(at / span), static_cast<long long>(at % span) - offset}, counts[at]};
    if (!have_best || r.count > best_run.count ||
        (r.count == best_run.count &&
         (before(r.key.first, best_run.key.first) ||
          (r.key.first == best_run.key.first && r.key.second < best_run.key.second)))) {
      best_run = r;
      have_best = true;
    }
  }
  // Collects the documents tied at the best count and restores the zeros the next call on this
  // thread depends on. It has to follow the search for the best run, which still needs the counts.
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
  // Goes back over the postings for the tokens on the winning diagonal. The break keeps a token
  // from being listed twice, and walking the tokens in order gives the ascending numbers that
  // buildBiddingMatchedText groups into runs.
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
  // Numbers 2, 3, 4, 7 give two runs, 2 to 4 and 7 alone, joined by an ellipsis.
  for (std::size_t k = 0; k < numbers.size();) {
    std::size_t e = k;
    while (e + 1 < numbers.size() && numbers[e + 1] == numbers[e] + 1) ++e;
    const int a = numbers[k];
    const int b = numbers[e];
    // Advances before the checks below, so a run that is skipped for being out of range cannot
    // stall the loop.
    k = e + 1;
    if (a < 0 || static_cast<std::size_t>(b) >= tokens.size()) continue;
    const auto from = static_cast<std::size_t>(tokens[static_cast<std::size_t>(a)].Position);
    // Positions count characters, so the token's length is taken in characters too, not in bytes.
    const auto to = static_cast<std::size_t>(tokens[static_cast<std::size_t>(b)].Position) +
                    common::RuneCount(tokens[static_cast<std::size_t>(b)].Text);
    if (from >= to || to > text.size()) continue;
    // The separator depends on a run having been written, not on k, so skipped runs leave no stray
    // ellipsis.
    if (!first_run) out += "…";
    first_run = false;
    out += common::EncodeUtf8(std::u32string_view(text).substr(from, to - from));
  }
  return out;
}

namespace {

// The stretches [from, to) of the flagged characters.
std::vector<check::CharSpan> FlaggedSpans(const std::vector<std::uint8_t>& flags) {
  std::vector<check::CharSpan> out;
  for (std::size_t c = 0; c < flags.size();) {
    if (flags[c] == 0) {
      ++c;
      continue;
    }
    std::size_t e = c;
    while (e < flags.size() && flags[e] != 0) ++e;
    out.push_back({static_cast<int>(c), static_cast<int>(e)});
    c = e;
  }
  return out;
}

// The filter's marks of a text: a character is tender text when it lies on a run of at least
// the window length of non-blank characters that a tender text holds too, on any diagonal.
// The fields go to `block`; the tender stretches, by character of the text, are returned.
std::vector<check::CharSpan> MarkText(const std::string& project_id, std::string_view text,
                                      check::TextMatchBlock& block, const BiddingDocIndex& index,
                                      const TenderWindows& windows) {
  auto logger = FilterLogger(project_id);
  // This return and the one for a text without tokens leave the block's fields untouched. Callers
  // take a BiddingTotalNGrams of zero to mean that the text was not tested.
  if (text.empty()) {
    logger->Debug("isBiddingMatch: 匹配块文本为空，跳过招标匹配（无标注）");
    return {};
  }
  const auto tokenizer = algorithm::NewNGramTokenizer(index.NGramSize);
  const auto tokens = tokenizer.Tokenize(text);
  if (tokens.empty()) {
    logger->Debugf("isBiddingMatch: 匹配块无可分词 trigram，跳过招标匹配（无标注）: text={:?}", CutForLog(text));
    return {};
  }
  const std::u32string chars = common::DecodeUtf8(text);
  const check::RunText run = check::MakeRunText(text, tokenizer);
  std::vector<std::uint8_t> tender(chars.size(), 0);
  std::uint64_t docs = 0;
  const auto len = static_cast<std::size_t>(windows.length);
  const std::vector<std::uint64_t> hashes = check::WindowHashes(run.keys, windows.length);
  // Windows are taken over the text without white space, and run.at leads back to the characters
  // of the original. With a length of 3 and keys at characters 4, 5 and 7, the range is [4, 8), so
  // the blank at 6 is flagged as well and the stretch stays in one piece. Overlapping windows set
  // the same flags again, which joins them into longer stretches.
  for (std::size_t w = 0; w < hashes.size(); ++w) {
    const auto it = windows.docs.find(hashes[w]);
    if (it == windows.docs.end()) continue;
    docs |= it->second;
    const auto from = static_cast<std::size_t>(run.at[w]);
    const auto to = std::min(chars.size(), static_cast<std::size_t>(run.at[w + len - 1]) + 1);
    for (std::size_t c = from; c < to; ++c) tender[c] = 1;
  }
  std::int64_t blank_free = 0;
  std::int64_t tender_chars = 0;
  for (std::size_t c = 0; c < chars.size(); ++c) {
    // Blanks count on neither side of the ratio, so the spacing of a copy does not change its
    // coverage: 8 tender characters among 10 non-blank ones give 0.8.
    if (common::IsSpace(chars[c])) continue;
    ++blank_free;
    tender_chars += tender[c];
  }
  // Token positions are in the normalised text; a token is tender when its characters are.
  const algorithm::MappedText mapped = tokenizer.PreprocessWithMapping(text);
  int matched_tokens = 0;
  for (const auto& token : tokens) {
    const auto first = static_cast<std::size_t>(token.Position);
    const std::size_t last = first + common::RuneCount(token.Text) - 1;
    // Only the first and last characters of a token are looked up, through the mapping back to the
    // original text. Tokens whose positions fall outside the mapping are not counted.
    if (last >= mapped.Map.size()) continue;
    const auto a = static_cast<std::size_t>(mapped.Map[first]);
    const auto b = static_cast<std::size_t>(mapped.Map[last]);
    if (a < tender.size() && b < tender.size() && tender[a] != 0 && tender[b] != 0) ++matched_tokens;
  }
  std::vector<check::CharSpan> spans = FlaggedSpans(tender);
  std::string matched_text;
  for (const check::CharSpan& sp : spans) {
    if (!matched_text.empty()) matched_text += "…";
    matched_text += common::EncodeUtf8(std::u32string_view(chars).substr(
        static_cast<std::size_t>(sp.from), static_cast<std::size_t>(sp.to - sp.from)));
  }
  std::vector<std::string> ids;
  for (std::size_t d = 0; d < index.BiddingDocIDs.size(); ++d) {
    if ((docs & (1ULL << std::min<std::size_t>(d, 63))) != 0) ids.push_back(index.BiddingDocIDs[d]);
  }
  // A text of blanks alone has no characters to divide by and gets a ratio of 0.
  const double ratio = blank_free > 0 ? static_cast<double>(tender_chars) / static_cast<double>(blank_free) : 0;
  block.BiddingCoverageRatio = ratio;
  block.BiddingMatchedNGrams = matched_tokens;
  block.BiddingTotalNGrams = static_cast<int>(tokens.size());
  block.BiddingMatchedDocIDs = std::move(ids);
  block.BiddingMatchedText = std::move(matched_text);
  // Whether the block keeps anything of its own is a matter of its runs: FilteredByBidding is
  // set by MarkOwn.
  block.FilteredByBidding = tender_chars > 0 && tender_chars == blank_free;
  logger->Debugf("isBiddingMatch: text={:?} matched={}/{}({:.0f}% threshold={:.0f}%) filtered={} docIDs={}",
                 CutForLog(text), tender_chars, blank_free, ratio * 100, 100.0, block.FilteredByBidding,
                 fmt::format("[{}]", fmt::join(block.BiddingMatchedDocIDs, " ")));
  // The spans are offsets within this text; a caller that needs places in the document adds the
  // block's LeftPos.
  return spans;
}

// The block's evidence: the stretches of its runs outside the tender text that hold at least
// `min_words` characters besides blanks, as the matcher counts a run (a block without tender text
// keeps its runs whole). A block left without any is marked as tender text.
std::vector<check::CharSpan> MarkOwn(check::TextMatchBlock& block, const std::vector<check::CharSpan>& tender,
                                     int min_words) {
  // Runs are in characters of the left document, while the tender spans are offsets in the block's
  // text.
  std::vector<check::CharSpan> runs = check::LeftSpans(block);
  if (tender.empty()) {
    block.FilteredByBidding = false;
    return runs;
  }
  const std::u32string left = common::DecodeUtf8(block.LeftText.view());
  auto non_blank = [&](int from, int to) {
    int n = 0;
    // The decoded text starts at LeftPos, so earlier characters are cut off and the count stops
    // where the block's text ends.
    for (int c = std::max(from, block.LeftPos); c < to; ++c) {
      const auto at = static_cast<std::size_t>(c - block.LeftPos);
      if (at >= left.size()) break;
      n += common::IsSpace(left[at]) ? 0 : 1;
    }
    return n;
  };
  std::vector<check::CharSpan> own;
  for (const check::CharSpan& r : runs) {
    // The cursor marks where the part not yet settled begins. For a run [100, 140) in a block at
    // 100 with tender span [10, 25), the tender lies at 110 to 125. This leaves [100, 110) and
    // [125, 140); with a minimum of 11 and no blanks, the first is dropped and the second kept.
    int at = r.from;
    auto keep = [&](int from, int to) {
      if (to > from && non_blank(from, to) >= min_words) own.push_back({from, to});
    };
    for (const check::CharSpan& t : tender) {
      const int tf = block.LeftPos + t.from;
      const int tt = block.LeftPos + t.to;
      // Skips spans that end before the cursor or start past the run. The same spans are tried for
      // each run, since one tender stretch can reach into several.
      if (tt <= at || tf >= r.to) continue;
      keep(at, std::max(at, tf));
      at = std::max(at, tt);
    }
    if (at < r.to) keep(at, r.to);
  }
  block.FilteredByBidding = own.empty();
  return own;
}

}  // namespace

// Tests a single block outside a comparison, building the windows for this call alone. A text that
// could not be tested returns false without going through MarkOwn.
bool BiddingFilterService::isBiddingMatch(const std::string& project_id, check::TextMatchBlock& block,
                                          const BiddingDocIndex& index, const BiddingFilterConfig& cfg) {
  const TenderWindows windows = BuildTenderWindows(index, cfg.MinMatchWords);
  const auto tender = MarkText(project_id, block.LeftText.view(), block, index, windows);
  if (block.BiddingTotalNGrams == 0) return false;
  MarkOwn(block, tender, cfg.MinMatchWords);
  return block.FilteredByBidding;
}

// Works on the text alone and writes to no block or memo. The runs are left to MarkOwn, because
// two blocks with the same text may sit at different places and have different runs, so only the
// text's marks can be shared.
BiddingFilterMemo::Outcome BiddingFilterService::testBlockText(const std::string& project_id, std::string_view text,
                                                               const BiddingDocIndex& index,
                                                               const TenderWindows& windows,
                                                               const BiddingFilterConfig& /*cfg*/) {
  BiddingFilterMemo::Outcome outcome;
  outcome.tender = MarkText(project_id, text, outcome.fields, index, windows);
  outcome.tested = outcome.fields.BiddingTotalNGrams > 0;
  return outcome;
}

// Must run before the memo is shared between threads. The flag is lowered first because
// resolveBiddingDocNames stores names only in an open memo, and raised last, when nothing more
// will be written.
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

// Looks each identifier up in the memo first and in the store otherwise. Names that are missing or
// empty are left out, so the list of names may be shorter than the list of identifiers and must
// not be paired with it by place.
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
      // A failed lookup is stored too, as an empty optional, so a deleted document is asked for
      // once and not again for every block. A complete memo is not written to, since other threads
      // may be reading it.
      if (memo != nullptr && !memo->complete) memo->names.emplace(id, name);
    }
    if (name && !name->empty()) names.push_back(*name);
  }
  block.BiddingMatchedDocNames = std::move(names);
}

void BiddingFilterService::FilterComparisonResult(const std::string& project_id, ComparisonResult& result,
                                                  const BiddingDocIndex* index, const BiddingFilterConfig& cfg,
                                                  BiddingFilterMemo* memo) {
  auto logger = FilterLogger(project_id);
  logger->Debugf("FilterComparisonResult: index nil={}, invertedIndex len={}, totalNGrams={}", index == nullptr,
                 index ? index->InvertedIndex.size() : 0, index ? index->TotalNGrams : 0);
  // With nothing to compare against, the result keeps its similarity and blocks and is only
  // reported as not filtered.
  if (index == nullptr || index->InvertedIndex.empty()) {
    result.BiddingFilterEnabled = false;
    return;
  }
  // Saved before the score is replaced further down. Filter a result once per scoring: a second
  // pass would take the filtered score for the original one.
  result.OriginalSimilarity = result.Similarity;
  result.BiddingFilterEnabled = true;

  // Points at the memo's windows when their length fits this configuration. Otherwise they are
  // built, into the memo while it is open and into a local once it is complete, so a finished memo
  // is never changed.
  const TenderWindows* windows = nullptr;
  std::optional<TenderWindows> own_windows;
  if (memo != nullptr && memo->windows && memo->windows->length == std::max(1, cfg.MinMatchWords)) {
    windows = &*memo->windows;
  } else if (memo != nullptr && !memo->complete) {
    memo->windows = BuildTenderWindows(*index, cfg.MinMatchWords);
    windows = &*memo->windows;
  } else {
    own_windows = BuildTenderWindows(*index, cfg.MinMatchWords);
    windows = &*own_windows;
  }

  // The block's marks, and the stretches of its runs that stay evidence.
  auto test_block = [&](check::TextMatchBlock& block) {
    std::vector<check::CharSpan> tender;
    bool tested = false;
    bool named = false;
    if (memo != nullptr) {
      const BiddingFilterMemo::Outcome* found = nullptr;
      // Declared outside the branches so that the pointer to it stays valid until the marks are
      // copied. Pointers to entries of the memo's map also hold, because an unordered_map does not
      // move its elements when it grows.
      BiddingFilterMemo::Outcome own;
      auto it = memo->blocks.find(block.LeftText.view());
      if (it != memo->blocks.end()) {
        found = &it->second;
      } else if (memo->complete) {
        own = testBlockText(project_id, block.LeftText.view(), *index, *windows, cfg);
        found = &own;
      } else {
        found = &memo->blocks
                     .emplace(block.LeftText.str(),
                              testBlockText(project_id, block.LeftText.view(), *index, *windows, cfg))
                     .first->second;
      }
      if (found->tested) {
        CopyFilterFields(found->fields, block);
        tender = found->tender;
        tested = true;
        if (found->namesResolved) {
          block.BiddingMatchedDocNames = found->fields.BiddingMatchedDocNames;
          named = true;
        }
      }
    } else {
      tender = MarkText(project_id, block.LeftText.view(), block, *index, *windows);
      tested = block.BiddingTotalNGrams > 0;
    }
    // Resolved here unless the memo already supplied the names; an untested block that carries no
    // tender identifiers returns at once.
    if (!named) resolveBiddingDocNames(project_id, block, memo);
    if (!tested) return check::LeftSpans(block);
    return MarkOwn(block, tender, cfg.MinMatchWords);
  };

  struct Tally {
    int blocks = 0, marked = 0, covered = 0, words = 0;
  };
  std::vector<check::CharSpan> evidence;
  // Marks every block of one list, but adds its remaining spans to the evidence only when that
  // list is the one being scored. Blocks that are wholly tender text add their words to the
  // filtered total instead.
  auto run = [&](std::vector<check::TextMatchBlock>& blocks, bool counted) {
    Tally t;
    for (auto& block : blocks) {
      ++t.blocks;
      std::vector<check::CharSpan> own = test_block(block);
      if (block.FilteredByBidding) {
        ++t.marked;
        t.words += block.MatchWords;
      } else if (counted) {
        evidence.insert(evidence.end(), own.begin(), own.end());
      }
      if (block.BiddingCoverageRatio > 0) ++t.covered;
    }
    return t;
  };
  // The score counts the passages the pair lists: its paragraph matches, or its text matches
  // when it has no paragraph match.
  const bool listed_paragraphs = !result.ParagraphMatches.empty();
  // The blocks are marked in copies, which are then assigned back to the result.
  std::vector<check::TextMatchBlock> text_blocks = result.TextMatches;
  std::vector<check::TextMatchBlock> para_blocks = result.ParagraphMatches;
  const Tally text = run(text_blocks, !listed_paragraphs);
  const Tally para = run(para_blocks, listed_paragraphs);
  result.TextMatches = text_blocks;
  result.ParagraphMatches = para_blocks;

  // Without both documents the blocks are still marked, but the similarity stays as it was scored.
  if (result.LeftDoc && result.RightDoc) {
    auto most_held_of = [&](const document::Document* doc) {
      return memo != nullptr ? memo->MostHeldOf(doc) : std::span<const std::uint8_t>();
    };
    // A document's length is the same in every pair it takes part in, so it is kept in the memo by
    // the document's address while the memo is open.
    auto chars = [&](const document::Document* doc) {
      if (memo != nullptr) {
        auto it = memo->chars.find(doc);
        if (it != memo->chars.end()) return it->second;
      }
      const std::size_t n = ScoredChars(project_id, *doc, *index, *windows, most_held_of(doc));
      if (memo != nullptr && !memo->complete) memo->chars.emplace(doc, n);
      return n;
    };
    // Measures against the longer remaining text: 300 characters of evidence with lengths of 800
    // and 1000 give 0.3. The check for zero guards the division.
    const auto longer = std::max(chars(result.LeftDoc.get()), chars(result.RightDoc.get()));
    if (longer > 0) {
      // The text similarity without the tender text, weighted with the pictures and the
      // properties as the pair was scored, so that those keep counting.
      const std::u32string left_text = common::DecodeUtf8(result.LeftDoc->GetTextContent());
      // The evidence spans are places in the left document, so the text and the marks passed with
      // them must be the left document's too.
      const std::span<const std::uint8_t> most_held = most_held_of(result.LeftDoc.get());
      const double filtered =
          std::clamp(static_cast<double>(check::CountEvidence(evidence, left_text, most_held)) /
                         static_cast<double>(longer),
                     0.0, 1.0);
      result.Similarity =
          weightedSimilarity(filtered, result.ImageSimilarity, result.MetaSimilarity, result.ImageWeighting);
    }
  }
  // These totals cover both lists, though only one of them fed the score.
  result.BiddingFilteredMatchWords = text.words + para.words;
  result.BiddingFilteredBlocks = text.marked + para.marked;
  logger->Infof("FilterComparisonResult: textBlocks={}(过滤{},覆盖率>0={}) paraBlocks={}(过滤{},覆盖率>0={}) 过滤字数={} 相似度重算前{:.2f}→后{:.2f}",
                text.blocks, text.marked, text.covered, para.blocks, para.marked, para.covered,
                result.BiddingFilteredMatchWords, result.OriginalSimilarity, result.Similarity);
}

// Flags every character that is left out and counts the rest. Using flags means overlaps are taken
// off once: 200 tender characters and 100 held by most bids, 50 of them the same, leave out 250.
std::size_t BiddingFilterService::ScoredChars(const std::string& project_id, const document::Document& doc,
                                              const BiddingDocIndex& index, const TenderWindows& windows,
                                              std::span<const std::uint8_t> most_held) {
  const std::string& text = doc.GetTextContent();
  const std::u32string runes = common::DecodeUtf8(text);
  std::vector<std::uint8_t> out(runes.size(), 0);
  for (std::size_t c = 0; c < most_held.size() && c < out.size(); ++c) {
    // Only the kLeftOut mark removes a character here; other values in most_held do not shorten
    // the length.
    if (most_held[c] == check::kLeftOut) out[c] = check::kLeftOut;
  }
  // MarkText needs a block to write its fields to; here only the returned spans matter and the
  // block is discarded.
  check::TextMatchBlock whole;
  for (const check::CharSpan& s : MarkText(project_id, text, whole, index, windows)) {
    for (int c = std::max(s.from, 0); c < s.to && static_cast<std::size_t>(c) < out.size(); ++c) {
      out[static_cast<std::size_t>(c)] = check::kLeftOut;
    }
  }
  return static_cast<std::size_t>(check::RemainingChars(runes, out));
}

// Relies on FilteredByBidding as FilterComparisonResult or isBiddingMatch set it, and keeps the
// order of the blocks. Partly covered blocks stay in, since they still hold text of their own.
std::vector<check::TextMatchBlock> BiddingFilterService::GetFilteredMatches(
    const std::vector<check::TextMatchBlock>& blocks, bool show_marked) {
  if (show_marked) return blocks;
  std::vector<check::TextMatchBlock> out;
  for (const auto& b : blocks) {
    if (!b.FilteredByBidding) out.push_back(b);
  }
  return out;
}

// Meant for a result that has been through FilterComparisonResult. When FilterEnabled is false,
// that method has not set OriginalSimilarity, so the reduction is meaningful only with the flag
// on: 0.80 before and 0.55 after give 0.25.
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
