// The comparison task: start, the run on a scheduler worker, refinement and the filter pass.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <unordered_set>

#include "common/value_format.h"
#include "common/utf8.h"
#include "log/logger.h"
#include "service/compare/check_service.h"
#include "service/compare/check_service_internal.h"
#include "service/compare/comparison_context.h"
#include "service/compare/pairing.h"

namespace veltrane::service {

namespace {

using Clock = std::chrono::steady_clock;

// Runs one comparison from request to filtered results. StartComparison stores a pending record in
// taskResults and hands the scheduler a closure; executeComparison then derives settings, pairs
// the documents, prepares each distinct document once, scores the pairs sequentially or on a pool,
// and ends with the filter pass. The run owns its CheckTask, while queries see the record, so
// steps that touch the record hold resultsMu and tolerate its absence. Cancellation is a status in
// that record, polled between items. Results sit at the same index in the task and in the record,
// which the filter pass relies on when it swaps in its copies.
std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

log::LoggerPtr CheckLogger(const std::string& project_id) {
  return log::GetProjectLogger(project_id)->WithCategory("CHECK");
}

common::Error Cancelled() { return common::Error("任务已取消", common::ErrorCode::kCancelled); }

std::string FailureText(const std::exception_ptr& e) { return log::FailureText(e); }

// Runs fn(i) for i in [0, n) on `workers` threads; stops taking new items once stop() holds.
template <typename Fn, typename Stop>
void RunPool(int n, int workers, Fn&& fn, Stop&& stop) {
  // Declared before the threads because they use it by reference: the jthreads are destroyed
  // first, and so joined, before this counter and the loop go away.
  std::atomic<int> next{0};
  auto loop = [&] {
    while (!stop()) {
      // Each index goes to exactly one worker, so fn may write to slot i without a lock. Workers
      // that run out push the counter past n: with n = 3 and two workers it ends at 5, hence the
      // test for i >= n. Stop is tested before an index is taken, so an item once taken is run to
      // its end.
      const int i = next.fetch_add(1);
      if (i >= n) return;
      fn(i);
    }
  };
  std::vector<std::jthread> threads;
  // Starts at 1 because the calling thread is a worker too. With one worker no thread is made and
  // the items run in order on the caller.
  for (int w = 1; w < workers; ++w) threads.emplace_back(loop);
  loop();
}

}  // namespace

int pairWorkers(const RecallConfig& cfg, std::size_t items, unsigned cores) {
  if (!cfg.EnableParallelRefine || cfg.RefineConcurrency <= 1 || items <= 1) return 1;
  // With RefineConcurrency 4, 8 cores and 5 items, the larger of 4 and 8 is 8, which the items cut
  // to 5. hardware_concurrency may report 0 when the core count is unknown; the configured value
  // then stands.
  const std::size_t wanted = std::max<std::size_t>(static_cast<std::size_t>(cfg.RefineConcurrency), cores);
  return static_cast<int>(std::min(wanted, items));
}

// Returns the task ID as soon as the scheduler has accepted the task; the comparison itself runs
// later in executeComparison. An error means that no record is left behind for the ID.
common::Result<std::string> CheckService::StartComparison(const StartComparisonRequest& request) {
  const auto start = Clock::now();
  const StartComparisonRequest req = request;
  auto logger = CheckLogger(req.ProjectID);
  const std::string id = generateCheckTaskID();
  auto task = std::make_shared<CheckTask>();
  task->ID = id;
  task->ProjectID = req.ProjectID;
  task->Mode = req.Config.Mode;
  task->Config = req.Config;
  task->Status = std::string(core::kStatusPending);
  task->CreatedAt = common::Time::Now();

  // Removes a timer still held under this ID, which would otherwise delete the new record when it
  // fires.
  cancelCleanup(id);
  {
    // The record has to exist before Submit: a worker may start at once, and setRecordStatus,
    // appendResult and updateProgress silently skip a task that has no record.
    std::unique_lock lock(resultsMu);
    RecordEntry entry;
    entry.rec.TaskID = id;
    entry.rec.Status = std::string(core::kStatusPending);
    taskResults.insert_or_assign(id, std::move(entry));
  }
  logger->InfoWithFields("查重任务创建", {{"taskID", id},
                                           {"projectID", req.ProjectID},
                                           {"mode", req.Config.Mode},
                                           {"docCount", req.Docs.size()},
                                           {"minMatchWords", req.Config.MinMatchWords},
                                           {"ngramSize", req.Config.NGramSize}});

  auto st = std::make_shared<core::Task>();
  st->ID = id;
  st->Type = std::string(core::kTaskTypeCheck);
  st->ProjectID = req.ProjectID;
  // A document still parsing, or whose parse failed or was cut off, has no text to compare:
  // only finished ones take part (records made in memory carry no parse status).
  std::vector<document::DocumentPtr> docs;
  for (const auto& d : req.Docs) {
    if (!d) continue;
    if (d->Status == document::kParseStatusPending || d->Status == document::kParseStatusParsing ||
        d->Status == document::kParseStatusError) {
      continue;
    }
    docs.push_back(d);
  }
  // The closure holds the task and the document list by value, so both live as long as the
  // scheduler keeps it. The service is held as a bare pointer and must outlive the run.
  st->Execute = [this, task, docs](const common::ContextPtr&, core::Task&) { return executeComparison(task, docs); };
  // Progress reported through the scheduler goes to the same two places as in updateProgress,
  // under the same lock.
  st->OnProgress = [this, task](double p) {
    std::unique_lock lock(resultsMu);
    task->Progress = p;
    auto it = taskResults.find(task->ID);
    if (it != taskResults.end()) it->second.rec.Progress = p;
  };
  auto submitted = scheduler->Submit(st);
  // Takes the pending record out again, so that queries for this ID answer that there is no such
  // task instead of showing one that stays pending.
  if (!submitted) {
    {
      std::unique_lock lock(resultsMu);
      taskResults.erase(id);
    }
    logger->ErrorWithFields("提交查重任务失败", {{"taskID", id}, {"error", submitted.error()}});
    return common::FailWrap("提交查重任务失败", submitted.error());
  }
  logger->InfoWithFields("查重任务已提交", {{"taskID", id}, {"duration_ms", MsSince(start)}});
  return id;
}

// The run polls this between items. A task without a record counts as not cancelled. The lock is
// shared, so pool workers can ask at the same time.
bool CheckService::isCancelled(const std::string& taskID) const {
  std::shared_lock lock(resultsMu);
  auto it = taskResults.find(taskID);
  return it != taskResults.end() && it->second.rec.Status == core::kStatusCancelled;
}

// A cancelled record keeps its status whatever the run does afterwards.
void CheckService::setRecordStatus(const std::string& taskID, std::string_view status) {
  std::unique_lock lock(resultsMu);
  auto it = taskResults.find(taskID);
  if (it == taskResults.end() || it->second.rec.Status == core::kStatusCancelled) return;
  it->second.rec.Status = std::string(status);
}

// Lays the request's values over copies of the engines' own settings, so one comparison cannot
// change the defaults of the next. MinMatchWords and NGramSize are taken as given; thresholds
// replace the engine's value only when positive, so an ImageSimilarityThreshold of 0 keeps the
// engine's. Metadata settings are filled in only when that check is enabled.
comparisonSettings CheckService::deriveSettings(const ComparisonConfig& cfg) {
  comparisonSettings s;
  s.text = textEngine->Config;
  s.text.MinMatchWords = cfg.MinMatchWords;
  s.text.NGramSize = cfg.NGramSize;
  if (cfg.ParagraphThreshold > 0) s.text.ParagraphThreshold = cfg.ParagraphThreshold;

  std::shared_ptr<const imagecheck::ImageCheckEngine> images;
  {
    std::lock_guard lock(settingsMu);
    // The shared pointer is copied under the lock, so the engine stays alive for the reads below
    // even if the member is replaced meanwhile.
    images = imageEngine;
    s.imageEnabled = cfg.EnableImageCheck && images != nullptr;
    imageCheckEnabled = s.imageEnabled;
  }
  if (s.imageEnabled) {
    s.image = images->Config;
    if (cfg.ImageSimilarityThreshold > 0) s.image.SimilarityThreshold = cfg.ImageSimilarityThreshold;
    s.image.UseProjectionConfirm = cfg.ImageUseProjectionConfirm;
    if (cfg.ImageProjectionCandidate > 0) s.image.ProjectionCandidate = cfg.ImageProjectionCandidate;
    if (cfg.ImageProjectionThreshold > 0) s.image.ProjectionThreshold = cfg.ImageProjectionThreshold;
    log::GetLogger()->Debugf("[CHECK] 图片查重已启用, 阈值={:.2f}, 投影确认={}, 候选带={:.2f}, 投影阈值={:.2f}",
                             s.image.SimilarityThreshold, s.image.UseProjectionConfirm, s.image.ProjectionCandidate,
                             s.image.ProjectionThreshold);
  }
  if (cfg.EnableMetadataCheck) {
    std::shared_ptr<const check::MetadataCheck> checker;
    {
      std::lock_guard lock(settingsMu);
      // Test and creation happen under one lock, so two comparisons starting together end up with
      // the same checker.
      if (!metaChecker) {
        metaChecker = std::make_shared<check::MetadataCheck>(check::NewMetadataCheck(check::DefaultMetadataCheckConfig()));
        log::GetLogger()->Debug("[CHECK] 属性查重器未初始化，已使用默认配置自动初始化");
      }
      checker = metaChecker;
    }
    // A copy: the overrides below belong to this comparison and must not reach the shared checker.
    // An empty item list or weight table keeps the checker's own.
    check::MetadataCheckConfig m = checker->Config;
    if (!cfg.MetadataCheckItems.empty()) m.CheckItems = cfg.MetadataCheckItems;
    if (!cfg.MetadataWeights.empty()) m.Weights = cfg.MetadataWeights;
    if (cfg.MetadataSimThreshold > 0) m.SimilarityThreshold = cfg.MetadataSimThreshold;
    log::GetLogger()->Debugf("[CHECK] 属性查重已启用, 阈值={:.2f}", m.SimilarityThreshold);
    s.metadata = std::move(m);
  }
  return s;
}

// Adds a result to the task and to the record in the same order, so an index means the same pair
// in both. The task's list grows outside the lock, so only the thread that drives the run may call
// this; the parallel path calls it after its pool has ended. A result counts as high or medium
// risk, not both.
void CheckService::appendResult(CheckTask& task, ComparisonResultPtr result) {
  const double s = result->Similarity;
  task.Results.push_back(result);
  std::unique_lock lock(resultsMu);
  auto it = taskResults.find(task.ID);
  if (it == taskResults.end()) return;
  auto& rec = it->second.rec;
  rec.Results.push_back(std::move(result));
  if (IsHighRisk(s)) {
    ++rec.HighRiskCount;
  } else if (IsMediumRisk(s)) {
    ++rec.MediumRiskCount;
  }
}

void CheckService::updateProgress(CheckTask& task, double percent) {
  std::unique_lock lock(resultsMu);
  task.Progress = percent;
  auto it = taskResults.find(task.ID);
  if (it != taskResults.end()) it->second.rec.Progress = percent;
}

// Scores the pairs in order on the calling thread and publishes each result at once, so readers
// see the list grow. A cancel takes effect before the next pair; results already appended stay in
// the record. An exception from compare leaves this method and fails the whole run, unlike in
// refinePairsParallel.
common::Status CheckService::refinePairsSequential(CheckTask& task, const std::vector<DocumentPair>& pairs,
                                                   const comparisonSettings& settings, comparisonContext& ctx) {
  auto logger = CheckLogger(task.ProjectID);
  const auto start = Clock::now();
  const std::size_t n = pairs.size();
  logger->InfoWithFields("串行精排开始", {{"taskID", task.ID}, {"pairCount", n}});
  for (std::size_t i = 0; i < n; ++i) {
    if (isCancelled(task.ID)) return std::unexpected(Cancelled());
    auto r = std::make_shared<const ComparisonResult>(compare(pairs[i].Left, pairs[i].Right, task.Config, settings, &ctx));
    // Must follow compare: the call for a document's last pair releases its prepared text.
    ctx.scored(pairs[i].Left.get());
    ctx.scored(pairs[i].Right.get());
    appendResult(task, std::move(r));
    // After the third of 8 pairs this gives 3 / 8 * 100 = 37.5.
    updateProgress(task, static_cast<double>(i + 1) / static_cast<double>(n) * 100);
  }
  const auto refine_ms = MsSince(start);
  logger->InfoWithFields("串行精排完成", {{"taskID", task.ID},
                                           {"pairCount", n},
                                           {"refineMs", refine_ms},
                                           {"avgPerPairMs", n > 0 ? refine_ms / static_cast<std::int64_t>(n) : 0}});
  return {};
}

// Scores the pairs on a pool but publishes the results only after it has ended, in pair order, so
// their positions do not depend on which worker was faster. A pair whose comparison throws is
// logged, counted as failed and left out; the other pairs go on.
common::Status CheckService::refinePairsParallel(CheckTask& task, const std::vector<DocumentPair>& pairs,
                                                 const comparisonSettings& settings, comparisonContext& ctx,
                                                 int concurrency) {
  auto logger = CheckLogger(task.ProjectID);
  const auto start = Clock::now();
  const int n = static_cast<int>(pairs.size());
  // Keeps at least one worker, also for an empty pair list, and no more than there are pairs.
  const int c = std::min(concurrency <= 0 ? 1 : concurrency, std::max(n, 1));
  // One slot per pair, written only by the worker that took the pair and read after the pool has
  // joined, so no lock is needed. A slot left null marks a pair that failed.
  std::vector<ComparisonResultPtr> slots(n);
  std::atomic<int> finished{0};
  logger->InfoWithFields("并行精排开始", {{"taskID", task.ID}, {"pairCount", n}, {"concurrency", c}});

  // A fixed set of pair workers; each tests the cancel mark before it takes the next pair.
  RunPool(
      n, c,
      [&](int i) {
        // The destructor counts off both sides on the normal path and on the early return after an
        // exception. Without it a failed pair would keep its documents' prepared text until the
        // context is destroyed.
        struct Scored {
          comparisonContext& ctx;
          const DocumentPair& pair;
          ~Scored() {
            ctx.scored(pair.Left.get());
            ctx.scored(pair.Right.get());
          }
        } scored{ctx, pairs[i]};
        // An exception that left a pool thread would end the process, so it is caught inside the
        // item.
        try {
          slots[i] = std::make_shared<const ComparisonResult>(
              compare(pairs[i].Left, pairs[i].Right, task.Config, settings, &ctx));
        } catch (...) {
          logger->Errorf("精排 panic(已恢复): pair={} vs {}, err={}", pairs[i].Left->Name, pairs[i].Right->Name,
                         FailureText(std::current_exception()));
          return;
        }
        // Only successful pairs are counted, and progress is written at every fifth and at the
        // last one to spare the lock. With 12 pairs that is after 5, 10 and 12: about 41.7, 83.3
        // and 100 percent. When a pair has failed the count never reaches n, so the method sets
        // 100 itself after merging.
        const int k = finished.fetch_add(1) + 1;
        if (k % 5 == 0 || k == n) updateProgress(task, static_cast<double>(k) / static_cast<double>(n) * 100);
      },
      [&] { return isCancelled(task.ID); });

  // After a cancel the slots may be only partly filled, so none of them is merged and the record
  // gets no results from this path.
  if (isCancelled(task.ID)) return std::unexpected(Cancelled());
  const auto merge_start = Clock::now();
  int ok = 0;
  int failed = 0;
  for (auto& slot : slots) {
    // A result in which both document IDs are empty is treated like a missing one.
    if (slot && (!slot->LeftDocID.empty() || !slot->RightDocID.empty())) {
      appendResult(task, std::move(slot));
      ++ok;
    } else {
      ++failed;
    }
  }
  const auto merge_ms = MsSince(merge_start);
  updateProgress(task, 100);
  const auto refine_ms = MsSince(start);
  logger->InfoWithFields("并行精排完成", {{"taskID", task.ID},
                                           {"pairCount", n},
                                           {"concurrency", c},
                                           {"successCount", ok},
                                           {"failCount", failed},
                                           {"refineMs", refine_ms},
                                           {"mergeMs", merge_ms},
                                           {"avgPerPairMs", n > 0 ? refine_ms / n : 0}});
  return {};
}

// Runs after all pairs are scored and rewrites the results in place by index. A missing filter
// service, a failed index lookup or an empty index leaves the results as they are and does not
// fail the comparison.
void CheckService::applyFilter(CheckTask& task, const comparisonSettings& settings) {
  auto logger = CheckLogger(task.ProjectID);
  std::shared_ptr<BiddingFilterService> filter;
  {
    std::lock_guard lock(settingsMu);
    filter = biddingFilterService;
  }
  if (!filter) {
    logger->Debug("招标文件过滤服务未初始化");
    return;
  }
  logger->Debugf("招标文件过滤服务存在，尝试获取索引: projectID={}", task.ProjectID);
  auto got = filter->GetIndex(task.ProjectID);
  if (!got) {
    logger->Warnf("获取招标文件索引失败: {}", got.error().message());
    return;
  }
  const BiddingDocIndexPtr index = *got;
  if (!index) {
    logger->Debugf("招标文件索引为空（项目可能无招标文件）: projectID={}", task.ProjectID);
    return;
  }
  logger->Infof("招标文件索引构建成功: projectID={}, ngrams={}, chars={}, docIDs={}", task.ProjectID, index->TotalNGrams,
                index->TotalChars, common::FormatList(index->BiddingDocIDs));
  BiddingFilterConfig cfg;
  cfg.EnableFilter = true;
  cfg.NGramSize = task.Config.NGramSize;
  // A coverage of zero or less in the request means the default of 0.9.
  cfg.CoverageThreshold = task.Config.BiddingFilterCoverage > 0 ? task.Config.BiddingFilterCoverage : 0.9;
  const int n = static_cast<int>(task.Results.size());
  BiddingFilterMemo memo;
  {
    // A block's marks depend only on its text: the distinct texts are tested on the pair
    // workers first, then the results are filtered on them with the memo only read.
    std::unordered_set<std::string_view> seen;
    // These views point into the strings of the current results, so no result may be replaced
    // until the memo has been filled from them.
    std::vector<std::string_view> texts;
    for (const auto& r : task.Results) {
      for (const auto* blocks : {&r->TextMatches, &r->ParagraphMatches}) {
        for (const auto& b : *blocks) {
          // insert reports whether the text is new, so a passage that recurs in many pairs is
          // tested once.
          if (seen.insert(b.LeftText.view()).second) texts.push_back(b.LeftText.view());
        }
      }
      // Character counts are kept per document pointer: a document that appears in ten pairs is
      // counted once.
      for (const auto* d : {r->LeftDoc.get(), r->RightDoc.get()}) {
        if (d != nullptr && !memo.chars.contains(d)) memo.chars.emplace(d, common::RuneCount(d->GetTextContent()));
      }
    }
    std::vector<BiddingFilterMemo::Outcome> outcomes(texts.size());
    // The stop test is constantly false: this pass runs to its end even after a cancel, and the
    // status written at the end of the run respects the cancel.
    RunPool(
        static_cast<int>(texts.size()), pairWorkers(GetRecallConfig(), texts.size(), std::thread::hardware_concurrency()),
        [&](int i) { outcomes[i] = filter->testBlockText(task.ProjectID, texts[i], *index, cfg); }, [] { return false; });
    memo.blocks.reserve(texts.size());
    // The keys are copied into owned strings because the pass below replaces the results that the
    // views point into.
    for (std::size_t i = 0; i < texts.size(); ++i) memo.blocks.emplace(std::string(texts[i]), std::move(outcomes[i]));
    filter->completeMemo(task.ProjectID, memo);
  }
  // Results are shared with readers: the filter marks a copy of each, and the copy replaces the
  // original in the task and in the record at once, so that a large comparison never holds two
  // copies of all its results. The risk counts are made anew once every result is filtered.
  RunPool(
      n, pairWorkers(GetRecallConfig(), task.Results.size(), std::thread::hardware_concurrency()),
      [&](int i) {
        const auto at = static_cast<std::size_t>(i);
        auto copy = std::make_shared<ComparisonResult>(*task.Results[at]);
        filter->FilterComparisonResult(task.ProjectID, *copy, index.get(), cfg, &memo, settings.imageEnabled);
        ComparisonResultPtr filtered = std::move(copy);
        // The lock covers both swaps. The record is looked up anew for each result, since it may
        // have been removed while the filter worked, and the bounds test keeps the index valid for
        // the list found.
        std::unique_lock lock(resultsMu);
        auto it = taskResults.find(task.ID);
        if (it != taskResults.end() && at < it->second.rec.Results.size()) it->second.rec.Results[at] = filtered;
        task.Results[at] = std::move(filtered);
      },
      [] { return false; });
  std::unique_lock lock(resultsMu);
  auto it = taskResults.find(task.ID);
  if (it == taskResults.end()) return;
  auto& rec = it->second.rec;
  // The counts from appendResult rest on the similarities before filtering, so they are dropped
  // and rebuilt from the list now in the record.
  rec.HighRiskCount = 0;
  rec.MediumRiskCount = 0;
  for (const auto& r : rec.Results) {
    if (IsHighRisk(r->Similarity)) {
      ++rec.HighRiskCount;
    } else if (IsMediumRisk(r->Similarity)) {
      ++rec.MediumRiskCount;
    }
  }
}

// The body that the scheduler runs. It returns the cancel error when refinement was stopped; any
// exception marks the task failed and is passed on to the scheduler.
common::Status CheckService::executeComparison(const std::shared_ptr<CheckTask>& taskPtr,
                                               const std::vector<document::DocumentPtr>& inputDocs) {
  // Starts the retention timer on every way out: completed, cancelled or thrown. Being declared
  // before the try block, it fires after the final status has been written.
  struct CleanupGuard {
    CheckService* s;
    std::string id;
    ~CleanupGuard() { s->scheduleCleanup(id); }
  } guard{this, taskPtr->ID};
  CheckTask& task = *taskPtr;
  try {
    auto logger = CheckLogger(task.ProjectID);
    const auto start = Clock::now();
    task.Status = std::string(core::kStatusRunning);
    task.StartedAt = common::Time::Now();
    setRecordStatus(task.ID, core::kStatusRunning);

    const auto config_start = Clock::now();
    const comparisonSettings settings = deriveSettings(task.Config);
    const auto config_ms = MsSince(config_start);

    std::vector<document::DocumentPtr> docs;
    std::vector<document::DocumentPtr> tenders;
    for (const auto& d : inputDocs) {
      // Documents of the bidding type go to tenders, the rest to docs; the pairing step gets them
      // as separate lists.
      if (d) (d->Type != document::kDocTypeBidding ? docs : tenders).push_back(d);
    }
    const auto pair_start = Clock::now();
    const auto pairs = generatePairsWithRecall(task, docs, tenders);
    const auto pair_ms = MsSince(pair_start);
    {
      std::unique_lock lock(resultsMu);
      auto it = taskResults.find(task.ID);
      // GetProgressDetail derives its finished pairs from this total, so it is set before scoring
      // begins.
      if (it != taskResults.end()) it->second.rec.TotalPairs = static_cast<int>(pairs.size());
    }

    const int workers = pairWorkers(GetRecallConfig(), pairs.size(), std::thread::hardware_concurrency());
    const bool parallel = workers > 1;

    const auto refine_start = Clock::now();
    // Each document of a pair is prepared once for the whole comparison.
    comparisonContext ctx;
    ctx.engine = std::make_unique<check::TextCheckEngine>(settings.text);
    // The distinct documents in order of first use: the pairs A-B, A-C and B-C give A, B, C, so
    // three preparations instead of six.
    std::vector<const document::Document*> order;
    {
      std::unordered_set<const document::Document*> seen;
      for (const auto& p : pairs) {
        for (const auto* d : {p.Left.get(), p.Right.get()}) {
          if (seen.insert(d).second) order.push_back(d);
        }
      }
    }
    std::vector<PreparedDoc> prepared(order.size());
    // Workers fill their own slot in a vector, not the context's map, which cannot take concurrent
    // inserts. Documents not reached after a cancel keep an empty PreparedDoc; both refinement
    // paths test the cancel mark before they compare a pair.
    RunPool(
        static_cast<int>(order.size()), workers,
        [&](int i) {
          PreparedDoc pd;
          const std::string text = order[i]->GetTextContent();
          pd.hasText = !text.empty();
          if (pd.hasText) {
            pd.chars = static_cast<int>(common::RuneCount(text));
            pd.fingerprint = prefilterFingerprint(text, task.Config.NGramSize);
            pd.text = ctx.engine->Prepare(*order[i]);
          } else {
            pd.text = ctx.engine->Prepare(*order[i]);
          }
          prepared[i] = std::move(pd);
        },
        [&] { return isCancelled(task.ID); });
    for (std::size_t i = 0; i < order.size(); ++i) ctx.prepared.emplace(order[i], std::move(prepared[i]));
    // All pairs are counted before the first is scored. In the example of A-B, A-C and B-C each
    // document gets 2, so its text is released after its second pair. Once scoring starts the map
    // is only looked up, and the workers change just the atomic counters in it.
    for (const auto& p : pairs) {
      ctx.expect(p.Left.get());
      ctx.expect(p.Right.get());
    }

    common::Status refined = parallel ? refinePairsParallel(task, pairs, settings, ctx, workers)
                                      : refinePairsSequential(task, pairs, settings, ctx);
    const auto refine_ms = MsSince(refine_start);
    if (!refined) return refined;

    // Only the task object is completed here. The record, which queries read, stays running until
    // the filter pass is done, so a client that sees it completed gets filtered results.
    task.Progress = 100;
    task.Status = std::string(core::kStatusCompleted);
    task.CompletedAt = common::Time::Now();
    // Counts before filtering, for the log line only; applyFilter may change them.
    int high = 0;
    int medium = 0;
    {
      std::shared_lock lock(resultsMu);
      auto it = taskResults.find(task.ID);
      if (it != taskResults.end()) {
        high = it->second.rec.HighRiskCount;
        medium = it->second.rec.MediumRiskCount;
      }
    }
    logger->InfoWithFields("查重精排完成", {{"taskID", task.ID},
                                             {"projectID", task.ProjectID},
                                             {"totalPairs", pairs.size()},
                                             {"highRiskCount", high},
                                             {"mediumRiskCount", medium},
                                             {"configMs", config_ms},
                                             {"pairGenMs", pair_ms},
                                             {"refineMs", refine_ms},
                                             {"duration_ms", MsSince(start)}});

    const auto filter_start = Clock::now();
    applyFilter(task, settings);
    const auto filter_ms = MsSince(filter_start);
    {
      std::unique_lock lock(resultsMu);
      auto it = taskResults.find(task.ID);
      // A cancel that arrived during the filter pass wins over completion.
      if (it != taskResults.end() && it->second.rec.Status != core::kStatusCancelled) {
        it->second.rec.Progress = 100;
        it->second.rec.Status = std::string(core::kStatusCompleted);
      }
    }
    logger->InfoWithFields("查重任务全部完成",
                           {{"taskID", task.ID}, {"projectID", task.ProjectID}, {"filterMs", filter_ms}, {"totalMs", MsSince(start)}});
    return {};
  } catch (...) {
    task.Status = std::string(core::kStatusFailed);
    // Leaves the status alone if the task was cancelled before the exception.
    setRecordStatus(task.ID, core::kStatusFailed);
    throw;
  }
}

}  // namespace veltrane::service
