/*
 * Takes one comparison from its input documents to a finished task in the result store. Tender
 * documents are split from the bids, traits common to most bids are marked, the pairs are chosen,
 * every document in a pair is prepared once, the pairs are scored and the stored results are then
 * filtered against the tender text. `Run` carries this through one shared context, which the early
 * steps fill and scoring reads, so the order of the steps in `Execute` matters. The heavy loops go
 * through one small thread pool whose items each write only their own slot, and the cancel mark is
 * polled from the store between items.
 */
#include "service/compare/comparison_run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <unordered_set>

#include "check/evidence.h"
#include "common/clock.h"
#include "common/utf8.h"
#include "common/value_format.h"
#include "log/logger.h"
#include "service/compare/check_service_internal.h"
#include "service/compare/comparison_context.h"
#include "service/compare/pairing.h"
#include "service/compare/shared_evidence.h"
#include "service/compare/tender_evidence.h"

namespace veltrane::service {

namespace {

using common::MsSince;

common::Error CancelledError() { return common::Error("任务已取消", common::ErrorCode::kCancelled); }

// Runs fn(i) for i in [0, n) on `workers` threads; stops taking new items once stop() holds.
template <typename Fn, typename Stop>
void RunPool(int n, int workers, Fn&& fn, Stop&& stop) {
  // Handing out indexes by fetch_add gives each item to exactly one thread. The counter may run
  // past n, by one for each thread that finds nothing left, hence the range test after the
  // increment.
  std::atomic<int> next{0};
  auto loop = [&] {
    // The stop test comes before an index is taken, so an item once taken is finished. Items never
    // taken leave their output at its initial value, and the caller has to allow for that.
    while (!stop()) {
      const int i = next.fetch_add(1);
      if (i >= n) return;
      fn(i);
    }
  };
  // The calling thread is a worker too: 4 workers start 3 threads, and 1 worker starts none. The
  // threads are declared after `next` and `loop`, so they are joined before the things they refer
  // to are destroyed. An exception that leaves `fn` on a started thread ends the program.
  std::vector<std::jthread> threads;
  for (int w = 1; w < workers; ++w) threads.emplace_back(loop);
  loop();
}

// The shortest run that makes text tender text or text most bids hold: the comparison's
// shortest passage, or the engine's default when the comparison reports passages of any length.
int RunLength(const comparisonSettings& settings) {
  // A setting of 12 gives 12; 0 or less gives the engine's default, since a run length of zero
  // would make every text count as shared.
  return settings.text.MinMatchWords > 0 ? settings.text.MinMatchWords : check::DefaultTextCheckConfig().MinMatchWords;
}

// One run's state while it goes; the results themselves are kept by the store only.
class Run {
 public:
  // Only references are kept, so the task, settings and parts must outlive the run. The store is
  // dereferenced here and must not be null; the filter and the image engine may be.
  Run(CheckTask& task, const comparisonSettings& settings, const ComparisonRunParts& parts)
      : task_(task), settings_(settings), parts_(parts), store_(*parts.store) {}

  common::Status Execute(const std::vector<document::DocumentPtr>& inputDocs);

 private:
  void PrepareBids(const std::vector<document::DocumentPtr>& bids, const std::vector<document::DocumentPtr>& tenders);
  std::vector<DocumentPair> Pairs(const std::vector<document::DocumentPtr>& docs,
                                  const std::vector<document::DocumentPtr>& tenders);
  std::vector<DocumentPair> EvidencePairs(const std::vector<document::DocumentPtr>& docs,
                                          const std::vector<DocumentPair>& recalled) const;
  void Prepare(const std::vector<DocumentPair>& pairs, int workers);
  common::Status RefineSequential(const std::vector<DocumentPair>& pairs);
  common::Status RefineParallel(const std::vector<DocumentPair>& pairs, int concurrency);
  void ApplyFilter();
  std::vector<document::DocumentPtr> TenderDocs(const std::vector<document::DocumentPtr>& given) const;
  bool Cancelled() const { return store_.IsCancelled(task_.ID); }
  void Progress(double percent) { store_.SetProgress(task_.ID, percent); }
  // The result becomes const as soon as it is made, because the store shares it with readers. A
  // later change therefore needs a copy that takes its place, as the filter pass does.
  ComparisonResultPtr Score(const DocumentPair& pair) const {
    return std::make_shared<const ComparisonResult>(parts_.score(pair, settings_, &ctx_));
  }

  CheckTask& task_;
  const comparisonSettings& settings_;
  const ComparisonRunParts& parts_;
  // Pool threads ask for the cancel mark, report progress and replace results at the same time, so
  // the store has to accept calls from several threads.
  ComparisonResultStore& store_;
  // Filled in two steps, by `PrepareBids` and then by `Prepare`; scoring needs both. Its maps are
  // keyed by document address, so the documents must stay alive as long as the run uses them.
  comparisonContext ctx_;
};

// Found once for the comparison, before its pairs: what most of the compared bids share, and
// the tender's pictures and figures in them.
void Run::PrepareBids(const std::vector<document::DocumentPtr>& bids,
                      const std::vector<document::DocumentPtr>& tenders) {
  {
    // Text that most of the compared bids hold: form lines every bid fills in, text copied
    // from a tender that is not among the documents.
    std::vector<std::string> texts;
    // Position ties the steps together: marks[i] belongs to texts[i] and so to bids[i]. Leaving a
    // bid without text out of this list would shift the marks onto the wrong documents.
    texts.reserve(bids.size());
    for (const auto& b : bids) texts.push_back(b->GetTextContent());
    auto marks = check::MostHeldMarks(texts, RunLength(settings_),
                                      algorithm::NewNGramTokenizer(settings_.text.NGramSize));
    for (std::size_t i = 0; i < bids.size(); ++i) {
      // A bid with no marked position gets no entry, so a missing entry means that nothing in it
      // is held by most bids. `Prepare` turns that into a null pointer.
      if (std::all_of(marks[i].begin(), marks[i].end(), [](std::uint8_t m) { return m == 0; })) continue;
      ctx_.mostHeld.emplace(bids[i].get(), std::make_shared<const std::vector<std::uint8_t>>(std::move(marks[i])));
    }
  }
  if (task_.Config.EnableMetadataCheck && settings_.metadata) {
    // Likewise the properties most bids share: the default template, the usual program, the
    // form every bidder filled in.
    std::vector<const document::Metadata*> meta;
    meta.reserve(bids.size());
    for (const auto& b : bids) meta.push_back(&b->Metadata);
    auto common = check::CommonAttributes(meta, *settings_.metadata, check::kMostBidsMinimum);
    for (std::size_t i = 0; i < bids.size(); ++i) {
      // As with the text marks, only bids that have such properties get an entry.
      if (!common[i].empty()) ctx_.commonProperties.emplace(bids[i].get(), std::move(common[i]));
    }
  }
  std::vector<const document::Document*> order;
  order.reserve(bids.size());
  for (const auto& b : bids) order.push_back(b.get());
  if (!order.empty()) ctx_.tender = CollectTenderEvidence(tenders, order, parts_.images.get(), settings_.image);
}

// Returns every pair the mode gives, unless recall is on, the mode is many-to-many and there are
// more bids than the threshold. With a threshold of 10, 10 bids are paired in full and 11 go
// through the recall index. Only the recall path uses the tender documents and reports pairs not
// compared.
std::vector<DocumentPair> Run::Pairs(const std::vector<document::DocumentPtr>& docs,
                                     const std::vector<document::DocumentPtr>& tenders) {
  const RecallConfig& cfg = parts_.recall;
  if (!(cfg.Enable && task_.Config.Mode == kModeManyToMany && static_cast<int>(docs.size()) > cfg.RecallThreshold)) {
    return generatePairs(task_.Config.Mode, docs);
  }
  RecallIndex index(task_.Config.NGramSize, cfg);
  index.SetProjectID(task_.ProjectID);
  index.SetMinMatchWords(task_.Config.MinMatchWords);
  const common::Stopwatch build_start;
  for (const auto& t : tenders) index.AddTenderDocument(t);
  for (const auto& d : docs) index.AddDocument(d);
  const auto build_ms = MsSince(build_start);
  const common::Stopwatch query_start;
  auto pairs = EvidencePairs(docs, index.Recall());
  const auto query_ms = MsSince(query_start);
  // Pairs of bids with text that the mode would give and that share nothing to compare.
  std::size_t with_text = 0;
  for (const auto& d : docs) with_text += d->GetTextContent().empty() ? 0 : 1;
  // With 40 bids holding text there are 40 * 39 / 2 = 780 possible pairs; if 100 are kept, 680 are
  // reported as not compared. The min keeps the unsigned subtraction from wrapping when more pairs
  // are kept than this count allows for.
  const std::size_t all = with_text < 2 ? 0 : with_text * (with_text - 1) / 2;
  store_.SetPairsNotCompared(task_.ID, static_cast<int>(all - std::min(all, pairs.size())));
  index.LogStats(static_cast<int>(pairs.size()));
  log::GetProjectLogger(task_.ProjectID)
      ->WithCategory("RECALL")
      ->InfoWithFields("召回阶段完成", {{"taskID", task_.ID},
                                        {"docCount", docs.size()},
                                        {"candidatePairs", pairs.size()},
                                        {"indexBuildMs", build_ms},
                                        {"recallQueryMs", query_ms},
                                        {"parallelRefine", cfg.EnableParallelRefine},
                                        {"refineConcurrency", cfg.RefineConcurrency}});
  return pairs;
}

// The recalled pairs and the pairs of bids with text that share a picture or a property of
// their own, each left by the smaller identifier, in the order of their keys.
std::vector<DocumentPair> Run::EvidencePairs(const std::vector<document::DocumentPtr>& docs,
                                             const std::vector<DocumentPair>& recalled) const {
  // The key ignores the order of its arguments: "b7" with "a2" and "a2" with "b7" both give
  // "a2|b7". This is how a recalled pair is recognised whichever side its documents stand on.
  auto key = [](const document::DocumentPtr& a, const document::DocumentPtr& b) {
    return a->ID < b->ID ? a->ID + "|" + b->ID : b->ID + "|" + a->ID;
  };
  std::unordered_set<std::string> have;
  for (const auto& p : recalled) have.insert(key(p.Left, p.Right));
  // Pointers to the caller's shared pointers save reference counting in the quadratic loop below.
  // They hold because `docs` is not changed during the call.
  std::vector<const document::DocumentPtr*> texted;
  for (const auto& d : docs) {
    if (!d->GetTextContent().empty()) texted.push_back(&d);
  }
  std::vector<std::pair<const document::DocumentPtr*, const document::DocumentPtr*>> open;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < texted.size(); ++i) {
    for (std::size_t j = i + 1; j < texted.size(); ++j) {
      const std::string k = key(*texted[i], *texted[j]);
      // Only pairs that recall did not find are left open for the evidence test. `seen` drops a
      // second pair with the same identifiers, which can arise when a document is given twice.
      if (!have.contains(k) && seen.insert(k).second) open.emplace_back(texted[i], texted[j]);
    }
  }
  // Points into the settings and the context, so `PrepareBids` must have run first: the common
  // properties and the tender evidence are read from there. With the image check off the engine is
  // null even if the run has one.
  SharedEvidenceParts parts;
  parts.config = &task_.Config;
  parts.properties = &settings_.metadata;
  parts.commonProperties = &ctx_.commonProperties;
  parts.images = settings_.imageEnabled ? parts_.images.get() : nullptr;
  parts.imageConfig = &settings_.image;
  parts.tender = &ctx_.tender;
  // One char per pair rather than vector<bool>, whose neighbouring elements share a word: threads
  // writing to different indexes would then race.
  std::vector<char> shares(open.size(), 0);
  // On a cancel the untested pairs stay at 0 and the list comes out short. The refining step tests
  // the mark again before it scores a pair.
  RunPool(
      static_cast<int>(open.size()), pairWorkers(parts_.recall, open.size(), std::thread::hardware_concurrency()),
      [&](int k) { shares[k] = SharesEvidence(**open[k].first, **open[k].second, parts) ? 1 : 0; },
      [&] { return Cancelled(); });
  std::vector<std::pair<std::string, DocumentPair>> keyed;
  keyed.reserve(recalled.size() + open.size());
  for (const auto& p : recalled) keyed.emplace_back(key(p.Left, p.Right), p);
  for (std::size_t k = 0; k < open.size(); ++k) {
    if (shares[k] == 0) continue;
    const document::DocumentPtr& a = *open[k].first;
    const document::DocumentPtr& b = *open[k].second;
    keyed.emplace_back(key(a, b), a->ID < b->ID ? DocumentPair{a, b} : DocumentPair{b, a});
  }
  // Sorting by key gives the same pair order whatever order recall returned, and results are
  // appended in that order. Keys compare as text, so "10|11" comes before "2|3".
  std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<DocumentPair> out;
  out.reserve(keyed.size());
  for (auto& [k, p] : keyed) out.push_back(std::move(p));
  return out;
}

// Each document of a pair is prepared once for the whole comparison.
void Run::Prepare(const std::vector<DocumentPair>& pairs, int workers) {
  // The engine must exist before the pool starts, since the workers all prepare their documents
  // with this one instance.
  ctx_.engine = std::make_unique<check::TextCheckEngine>(settings_.text);
  std::vector<const document::Document*> order;
  {
    // Collects each document once by address, in order of first appearance: the pairs A-B, A-C and
    // B-C give A, B, C, three preparations instead of six.
    std::unordered_set<const document::Document*> seen;
    for (const auto& p : pairs) {
      for (const auto* d : {p.Left.get(), p.Right.get()}) {
        if (seen.insert(d).second) order.push_back(d);
      }
    }
  }
  // Workers write only to their own slot, so no lock is needed. The shared map is filled
  // afterwards by the calling thread alone.
  std::vector<PreparedDoc> prepared(order.size());
  RunPool(
      static_cast<int>(order.size()), workers,
      [&](int i) {
        PreparedDoc pd;
        const std::string text = order[i]->GetTextContent();
        pd.hasText = !text.empty();
        if (pd.hasText) {
          pd.chars = static_cast<int>(common::RuneCount(text));
          pd.fingerprint = prefilterFingerprint(text, task_.Config.NGramSize);
        }
        // The marks are only looked up here, never added, which is what lets several workers read
        // the map at once.
        const auto held = ctx_.mostHeld.find(order[i]);
        pd.text = ctx_.engine->Prepare(*order[i], held != ctx_.mostHeld.end() ? held->second : nullptr);
        prepared[i] = std::move(pd);
      },
      [&] { return Cancelled(); });
  for (std::size_t i = 0; i < order.size(); ++i) ctx_.prepared.emplace(order[i], std::move(prepared[i]));
  // Both sides of every pair are announced before scoring starts, and refining reports each back
  // through `scored`. A document in three pairs is announced three times and, unless the run is
  // cancelled, reported three times.
  for (const auto& p : pairs) {
    ctx_.expect(p.Left.get());
    ctx_.expect(p.Right.get());
  }
}

// The tender documents given with the bids, and the project's own: a comparison may be started
// with the bids alone.
std::vector<document::DocumentPtr> Run::TenderDocs(const std::vector<document::DocumentPtr>& given) const {
  // The given documents come first and win over stored ones with the same identifier, so a tender
  // document known from both places is used once.
  std::vector<document::DocumentPtr> out = given;
  if (!parts_.filter) return out;
  auto stored = parts_.filter->TenderDocuments(task_.ProjectID);
  // A failed lookup does not stop the comparison: it is logged, and the run goes on with the
  // tender documents it was given.
  if (!stored) {
    CheckLogger(task_.ProjectID)->Warnf("获取招标文件失败: {}", stored.error().message());
    return out;
  }
  std::unordered_set<std::string> seen;
  for (const auto& d : out) seen.insert(d->ID);
  for (auto& d : *stored) {
    if (d && seen.insert(d->ID).second) out.push_back(std::move(d));
  }
  return out;
}

// Used when one worker is enough. Each result goes to the store as soon as it is scored, so a
// cancelled run leaves the pairs finished so far there, unlike the parallel path, which appends
// only at the end.
common::Status Run::RefineSequential(const std::vector<DocumentPair>& pairs) {
  auto logger = CheckLogger(task_.ProjectID);
  const common::Stopwatch start;
  const std::size_t n = pairs.size();
  logger->InfoWithFields("串行精排开始", {{"taskID", task_.ID}, {"pairCount", n}});
  for (std::size_t i = 0; i < n; ++i) {
    if (Cancelled()) return std::unexpected(CancelledError());
    auto r = Score(pairs[i]);
    ctx_.scored(pairs[i].Left.get());
    ctx_.scored(pairs[i].Right.get());
    store_.Append(task_.ID, std::move(r));
    Progress(static_cast<double>(i + 1) / static_cast<double>(n) * 100);
  }
  const auto refine_ms = MsSince(start);
  logger->InfoWithFields("串行精排完成", {{"taskID", task_.ID},
                                           {"pairCount", n},
                                           {"refineMs", refine_ms},
                                           {"avgPerPairMs", n > 0 ? refine_ms / static_cast<std::int64_t>(n) : 0}});
  return {};
}

common::Status Run::RefineParallel(const std::vector<DocumentPair>& pairs, int concurrency) {
  auto logger = CheckLogger(task_.ProjectID);
  const common::Stopwatch start;
  const int n = static_cast<int>(pairs.size());
  // Keeps the count between 1 and the number of pairs: 8 asked for with 3 pairs gives 3, and with
  // no pairs at all still 1.
  const int c = std::min(concurrency <= 0 ? 1 : concurrency, std::max(n, 1));
  // One slot per pair keeps the results in pair order, whichever thread finishes first.
  std::vector<ComparisonResultPtr> slots(n);
  std::atomic<int> finished{0};
  logger->InfoWithFields("并行精排开始", {{"taskID", task_.ID}, {"pairCount", n}, {"concurrency", c}});

  // A fixed set of pair workers; each tests the cancel mark before it takes the next pair.
  RunPool(
      n, c,
      [&](int i) {
        // Reports both documents from a destructor, so that it happens on every way out of the
        // item, a throwing score included. It must be declared before the try block.
        struct Scored {
          comparisonContext& ctx;
          const DocumentPair& pair;
          ~Scored() {
            ctx.scored(pair.Left.get());
            ctx.scored(pair.Right.get());
          }
        } scored{ctx_, pairs[i]};
        try {
          slots[i] = Score(pairs[i]);
        } catch (...) {
          // The exception has to be caught here, as one leaving a pool thread would end the
          // program. The slot stays null and is counted as failed below; the other pairs go on.
          logger->Errorf("精排 panic(已恢复): pair={} vs {}, err={}", pairs[i].Left->Name, pairs[i].Right->Name,
                         log::FailureText(std::current_exception()));
          return;
        }
        const int k = finished.fetch_add(1) + 1;
        // Reports every fifth finished pair and the last: 12 pairs report after 5, 10 and 12.
        // Failed pairs are not counted in `finished`, so the 100 set after the merge closes the
        // gap.
        if (k % 5 == 0 || k == n) Progress(static_cast<double>(k) / static_cast<double>(n) * 100);
      },
      [&] { return Cancelled(); });

  // The pool returns in the same way whether it ran out of items or was stopped, so the mark is
  // tested again. A cancelled run appends nothing, even if some slots are filled.
  if (Cancelled()) return std::unexpected(CancelledError());
  const common::Stopwatch merge_start;
  int ok = 0;
  int failed = 0;
  for (auto& slot : slots) {
    // A result naming neither document counts as failed, just like an empty slot, and does not
    // reach the store.
    if (slot && (!slot->LeftDocID.empty() || !slot->RightDocID.empty())) {
      store_.Append(task_.ID, std::move(slot));
      ++ok;
    } else {
      ++failed;
    }
  }
  const auto merge_ms = MsSince(merge_start);
  Progress(100);
  const auto refine_ms = MsSince(start);
  logger->InfoWithFields("并行精排完成", {{"taskID", task_.ID},
                                           {"pairCount", n},
                                           {"concurrency", c},
                                           {"successCount", ok},
                                           {"failCount", failed},
                                           {"refineMs", refine_ms},
                                           {"mergeMs", merge_ms},
                                           {"avgPerPairMs", n > 0 ? refine_ms / n : 0}});
  return {};
}

// Nothing that goes wrong before the filtering starts fails the task: without a filter service, on
// an index error or with no index, the scored results stay as they are and the run still
// completes.
void Run::ApplyFilter() {
  auto logger = CheckLogger(task_.ProjectID);
  const std::shared_ptr<BiddingFilterService>& filter = parts_.filter;
  if (!filter) {
    logger->Debug("招标文件过滤服务未初始化");
    return;
  }
  logger->Debugf("招标文件过滤服务存在，尝试获取索引: projectID={}", task_.ProjectID);
  auto got = filter->GetIndex(task_.ProjectID);
  if (!got) {
    logger->Warnf("获取招标文件索引失败: {}", got.error().message());
    return;
  }
  const BiddingDocIndexPtr index = *got;
  if (!index) {
    logger->Debugf("招标文件索引为空（项目可能无招标文件）: projectID={}", task_.ProjectID);
    return;
  }
  logger->Infof("招标文件索引构建成功: projectID={}, ngrams={}, chars={}, docIDs={}", task_.ProjectID, index->TotalNGrams,
                index->TotalChars, common::FormatList(index->BiddingDocIDs));
  BiddingFilterConfig cfg;
  cfg.EnableFilter = true;
  cfg.NGramSize = task_.Config.NGramSize;
  // A coverage of 0.8 is used as given; 0 or less means not set and becomes 0.9.
  cfg.CoverageThreshold = task_.Config.BiddingFilterCoverage > 0 ? task_.Config.BiddingFilterCoverage : 0.9;
  // The same run length as in `PrepareBids`, so that tender text and text held by most bids are
  // judged by one measure.
  cfg.MinMatchWords = RunLength(settings_);
  std::vector<ComparisonResultPtr> results = store_.Results(task_.ID);
  const int n = static_cast<int>(results.size());
  BiddingFilterMemo memo;
  // The windows and the most-held marks must be in the memo first, because the character counts
  // and block tests below read them.
  memo.windows = BuildTenderWindows(*index, cfg.MinMatchWords);
  memo.mostHeld = ctx_.mostHeld;
  {
    // A block's marks depend only on its text: the distinct texts are tested on the pair
    // workers first, then the results are filtered on them with the memo only read.
    std::unordered_set<std::string_view> seen;
    // These views refer to text kept by the results, so no result may be let go before the memo
    // has made its own strings from them.
    std::vector<std::string_view> texts;
    for (const auto& r : results) {
      for (const auto* blocks : {&r->TextMatches, &r->ParagraphMatches}) {
        for (const auto& b : *blocks) {
          if (seen.insert(b.LeftText.view()).second) texts.push_back(b.LeftText.view());
        }
      }
      for (const auto* d : {r->LeftDoc.get(), r->RightDoc.get()}) {
        // Counted once per document, not once per pair: a bid that stands in 39 results is
        // measured the first time only.
        if (d != nullptr && !memo.chars.contains(d)) {
          memo.chars.emplace(d, BiddingFilterService::ScoredChars(task_.ProjectID, *d, *index, *memo.windows,
                                                                  memo.MostHeldOf(d)));
        }
      }
    }
    std::vector<BiddingFilterMemo::Outcome> outcomes(texts.size());
    // This pool never stops early. Every outcome is moved into the memo next, and one left
    // untested would pass for a real answer.
    RunPool(
        static_cast<int>(texts.size()), pairWorkers(parts_.recall, texts.size(), std::thread::hardware_concurrency()),
        [&](int i) { outcomes[i] = filter->testBlockText(task_.ProjectID, texts[i], *index, *memo.windows, cfg); }, [] { return false; });
    memo.blocks.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) memo.blocks.emplace(std::string(texts[i]), std::move(outcomes[i]));
    filter->completeMemo(task_.ProjectID, memo);
  }
  // Results are shared with readers: the filter marks a copy of each, the copy replaces the
  // original in the store and the run lets the original go, so that a large comparison never
  // holds two copies of all its results. The risk counts are made anew once every result is
  // filtered.
  RunPool(
      n, pairWorkers(parts_.recall, results.size(), std::thread::hardware_concurrency()),
      [&](int i) {
        // The position in `results` is also the position in the store, so the stored list must not
        // be reordered between fetching the results and replacing them.
        const auto at = static_cast<std::size_t>(i);
        auto copy = std::make_shared<ComparisonResult>(*results[at]);
        filter->FilterComparisonResult(task_.ProjectID, *copy, index.get(), cfg, &memo);
        store_.Replace(task_.ID, at, std::move(copy));
        results[at].reset();
      },
      [] { return false; });
  store_.RecountRisks(task_.ID);
}

// Runs the steps in their required order. Null documents are dropped, and the type alone decides
// whether a document is a tender or a bid to be paired.
common::Status Run::Execute(const std::vector<document::DocumentPtr>& inputDocs) {
  auto logger = CheckLogger(task_.ProjectID);
  std::vector<document::DocumentPtr> docs;
  std::vector<document::DocumentPtr> tenders;
  for (const auto& d : inputDocs) {
    if (d) (d->Type != document::kDocTypeBidding ? docs : tenders).push_back(d);
  }
  // Both faces compare the same pairs for the same files: the desktop starts a comparison with
  // the bids alone, so the project's tender documents are looked up here for every step.
  const std::vector<document::DocumentPtr> tender_docs = TenderDocs(tenders);
  // Has to come before the pairs and the preparation: choosing pairs reads the common properties
  // and tender evidence, and preparing a document reads its most-held marks. `docs` keeps alive
  // the documents whose addresses are stored here.
  PrepareBids(docs, tender_docs);
  const common::Stopwatch pair_start;
  const auto pairs = Pairs(docs, tender_docs);
  const auto pair_ms = MsSince(pair_start);
  store_.SetTotalPairs(task_.ID, static_cast<int>(pairs.size()));

  const int workers = pairWorkers(parts_.recall, pairs.size(), std::thread::hardware_concurrency());
  const common::Stopwatch refine_start;
  Prepare(pairs, workers);
  // The worker count picks the path: a single pair, or parallel refining switched off, gives 1 and
  // runs in sequence.
  common::Status refined = workers > 1 ? RefineParallel(pairs, workers) : RefineSequential(pairs);
  const auto refine_ms = MsSince(refine_start);
  // A cancelled run leaves here, with no end time set, no filter pass and no completion mark.
  if (!refined) return refined;

  // The end time and the logged risk counts are taken before the filter pass, so the counts in
  // this log line can differ from those the store holds after the recount.
  task_.CompletedAt = parts_.clock->Now();
  const auto [high, medium] = store_.RiskCounts(task_.ID);
  logger->InfoWithFields("查重精排完成", {{"taskID", task_.ID},
                                           {"projectID", task_.ProjectID},
                                           {"totalPairs", pairs.size()},
                                           {"highRiskCount", high},
                                           {"mediumRiskCount", medium},
                                           {"configMs", parts_.settingsMs},
                                           {"pairGenMs", pair_ms},
                                           {"refineMs", refine_ms},
                                           {"duration_ms", MsSince(parts_.started)}});

  const common::Stopwatch filter_start;
  ApplyFilter();
  const auto filter_ms = MsSince(filter_start);
  // Marked complete only after the filter pass, so that a reader who waits for completion does not
  // get results that are still being replaced.
  store_.Complete(task_.ID);
  logger->InfoWithFields("查重任务全部完成", {{"taskID", task_.ID},
                                               {"projectID", task_.ProjectID},
                                               {"filterMs", filter_ms},
                                               {"totalMs", MsSince(parts_.started)}});
  return {};
}

}  // namespace

log::LoggerPtr CheckLogger(const std::string& project_id) {
  return log::GetProjectLogger(project_id)->WithCategory("CHECK");
}

// The configured concurrency is a lower bound, not a cap: 4 configured on 16 cores with 10 items
// gives max(4, 16) = 16, cut to 10. A core count of 0, which the standard library may return when
// it is unknown, leaves the configured 4. A configured value of 1 or less means one worker
// whatever the cores.
int pairWorkers(const RecallConfig& cfg, std::size_t items, unsigned cores) {
  if (!cfg.EnableParallelRefine || cfg.RefineConcurrency <= 1 || items <= 1) return 1;
  const std::size_t wanted = std::max<std::size_t>(static_cast<std::size_t>(cfg.RefineConcurrency), cores);
  return static_cast<int>(std::min(wanted, items));
}

// The run and its context live only for this call. The task itself is changed in one place, its
// end time; everything else is written to the store.
common::Status RunComparison(CheckTask& task, const std::vector<document::DocumentPtr>& docs,
                             const comparisonSettings& settings, const ComparisonRunParts& parts) {
  Run run(task, settings, parts);
  return run.Execute(docs);
}

}  // namespace veltrane::service
