/*
 * Takes a comparison request, records it in the store, hands the work to the scheduler and answers
 * later queries by task ID. StartComparison creates the record, then submits a task that runs
 * executeComparison; this derives the settings, indexes stored pictures if image checking is on,
 * and gives RunComparison a callback that leads back to compare. Status, progress and results pass
 * through the store, so the query methods simply forward to it. The replaceable engines, the
 * filter and the recall configuration are guarded by settingsMu and copied out under it, so a
 * setter called during a run never frees an engine still in use.
 */
#include "service/compare/check_service.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/clock.h"
#include "common/id.h"
#include "log/logger.h"
#include "service/compare/comparison_context.h"
#include "service/compare/comparison_run.h"
#include "service/compare/pair_scoring.h"

namespace veltrane::service {

namespace {

using common::MsSince;

// "name（status）" of every document still waiting for or in its parse.
std::vector<std::string> UnfinishedDocuments(const std::vector<document::DocumentPtr>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) {
    // Null entries and failed parses do not count as unfinished: with one pending, one failed and
    // one parsed document only the pending one is listed. StartComparison leaves the failed one
    // out later instead of refusing the request.
    if (d && (d->Status == document::kParseStatusPending || d->Status == document::kParseStatusParsing)) {
      out.push_back(fmt::format("{}（{}）", d->Name, document::ParseStatusText(d->Status)));
    }
  }
  return out;
}

}  // namespace

// With a random part: reports are named after the task.
std::string generateCheckTaskID() { return common::NewRecordId("check"); }

// The clock is kept by reference and must outlive the service. No metadata checker is set here; it
// stays null until SetMetadataChecker, or until deriveSettings first needs one.
CheckService::CheckService(std::shared_ptr<const check::TextCheckEngine> engine,
                           std::shared_ptr<core::Scheduler> sched, common::Clock& clock, CheckServiceParts parts)
    : textEngine(std::move(engine)),
      scheduler(std::move(sched)),
      clock_(clock),
      store(clock),
      imageEngine(std::move(parts.imageEngine)),
      biddingFilterService(std::move(parts.biddingFilter)),
      recallCfg(DefaultRecallConfig()),
      invertedIndex(std::move(parts.invertedIndex)),
      pictureSource(std::move(parts.storedPictures)) {}

std::shared_ptr<CheckService> NewCheckService(std::shared_ptr<const check::TextCheckEngine> textEngine,
                                              std::shared_ptr<core::Scheduler> scheduler, common::Clock& clock,
                                              CheckServiceParts parts) {
  return std::make_shared<CheckService>(std::move(textEngine), std::move(scheduler), clock, std::move(parts));
}

CheckService::~CheckService() { Close(); }

// Runs once per pair. The engines are read anew on each call, while the settings were derived once
// for the whole run, so a replaced engine takes part from the next pair on with the thresholds
// already fixed.
ComparisonResult CheckService::compare(const document::DocumentPtr& left, const document::DocumentPtr& right,
                                       const ComparisonConfig& config, const comparisonSettings& settings,
                                       const comparisonContext* ctx) const {
  // These copies own the engines while ScorePair works through the bare pointers in scorers.
  // Scoring happens after the lock is released, so a slow pair does not block the setters or other
  // pairs.
  std::shared_ptr<const imagecheck::ImageCheckEngine> images;
  std::shared_ptr<const check::MetadataCheck> properties;
  {
    std::lock_guard lock(settingsMu);
    images = imageEngine;
    properties = metaChecker;
  }
  PairScorers scorers;
  scorers.text = textEngine.get();
  scorers.images = images.get();
  scorers.properties = properties.get();
  return ScorePair(left, right, config, settings, scorers, ctx);
}

common::Result<std::string> CheckService::StartComparison(const StartComparisonRequest& request) {
  const common::Stopwatch start;
  const StartComparisonRequest req = request;
  auto logger = CheckLogger(req.ProjectID);
  // Documents whose text is not there yet would end in a "completed" comparison of nothing:
  // they are refused before a record exists.
  if (auto unfinished = UnfinishedDocuments(req.Docs); !unfinished.empty()) {
    logger->WarnWithFields("查重失败: 文档尚未解析完成", {{"count", unfinished.size()}});
    return common::Fail(fmt::format("以下文档尚未解析完成，请等待解析结束或移除后再比对: {}",
                                    fmt::join(unfinished, "、")),
                        common::ErrorCode::kInvalidArgument);
  }
  const std::string id = generateCheckTaskID();
  auto task = std::make_shared<CheckTask>();
  task->ID = id;
  task->ProjectID = req.ProjectID;
  task->Config = req.Config;
  task->CreatedAt = clock_.Now();

  // The record has to exist before Submit: the scheduler may start the task at once, and both the
  // run and the progress callback write to the record by this ID.
  store.Create(id);
  // Taken from the full request, because the list built below no longer holds the failed
  // documents.
  store.SetNotCompared(id, FailedDocuments(req.Docs));
  logger->InfoWithFields("查重任务创建", {{"taskID", id},
                                           {"projectID", req.ProjectID},
                                           {"mode", ToString(req.Config.Mode)},
                                           {"docCount", req.Docs.size()},
                                           {"minMatchWords", req.Config.MinMatchWords},
                                           {"ngramSize", req.Config.NGramSize}});

  auto st = std::make_shared<core::Task>();
  // Scheduler task and store record share one ID, which lets CancelComparison address both with
  // it.
  st->ID = id;
  st->Type = core::kTaskTypeCheck;
  st->ProjectID = req.ProjectID;
  // A document whose parse failed or was cut off has no text to compare: only finished ones
  // take part (records made in memory carry no parse status).
  std::vector<document::DocumentPtr> docs;
  for (const auto& d : req.Docs) {
    // Of five entries with one null and one failed, three are compared, though the docCount logged
    // above is still five.
    if (!d || d->Status == document::kParseStatusError) continue;
    docs.push_back(d);
  }
  // Task and document list are captured by value and so live on after this method returns. The
  // service is captured as a bare pointer and has to outlive the tasks it submits.
  st->Execute = [this, task, docs](const common::ContextPtr&, core::Task&) { return executeComparison(task, docs); };
  st->OnProgress = [this, id](double p) { store.SetProgress(id, p); };
  auto submitted = scheduler->Submit(st);
  if (!submitted) {
    // A refused task will never run or reach a final status, so its record is removed and the
    // caller gets only the error.
    store.Erase(id);
    logger->ErrorWithFields("提交查重任务失败", {{"taskID", id}, {"error", submitted.error()}});
    return common::FailWrap("提交查重任务失败", submitted.error());
  }
  logger->InfoWithFields("查重任务已提交", {{"taskID", id}, {"duration_ms", MsSince(start)}});
  return id;
}

common::Status CheckService::executeComparison(const std::shared_ptr<CheckTask>& taskPtr,
                                               const std::vector<document::DocumentPtr>& docs) {
  // The store retains a record once its task ends; a run that ends without a final status
  // (one cancelled on its way) is retained here.
  struct Retain {
    // The guard stands outside the try block, so on an exception the handler sets the failed
    // status first and the record is retained afterwards, as the method is left.
    ComparisonResultStore& store;
    std::string id;
    ~Retain() { store.Retain(id); }
  } retain{store, taskPtr->ID};
  CheckTask& task = *taskPtr;
  try {
    ComparisonRunParts parts;
    parts.started = common::Stopwatch();
    task.StartedAt = clock_.Now();
    parts.clock = &clock_;
    store.SetStatus(task.ID, ComparisonStatus::kRunning);

    const common::Stopwatch settings_start;
    const comparisonSettings settings = deriveSettings(task.Config);
    parts.settingsMs = MsSince(settings_start);
    // Comes before any pair is scored, since pictures added to the index later would be missed by
    // pairs already compared.
    if (settings.imageEnabled) indexStoredPictures(task.ProjectID, docs);
    parts.store = &store;
    parts.recall = GetRecallConfig();
    {
      std::lock_guard lock(settingsMu);
      parts.filter = biddingFilterService;
      if (settings.imageEnabled) parts.images = imageEngine;
    }
    // The task is captured by reference, valid only while this call holds taskPtr; the callback
    // must not be kept beyond the return of RunComparison.
    parts.score = [this, &task](const DocumentPair& pair, const comparisonSettings& s, const comparisonContext* ctx) {
      return compare(pair.Left, pair.Right, task.Config, s, ctx);
    };
    return RunComparison(task, docs, settings, parts);
  } catch (...) {
    // Without this, callers in WaitForEnd would go on seeing a running task; the rethrow still
    // lets the scheduler learn of the fault.
    store.SetStatus(task.ID, ComparisonStatus::kFailed);
    throw;
  }
}

// Lays the request over the engines' own configurations. For thresholds, zero or less means "not
// given": a ParagraphThreshold of 0 keeps the text engine's value, 0.8 replaces it. The engines
// themselves are not changed, as each configuration is copied first.
comparisonSettings CheckService::deriveSettings(const ComparisonConfig& cfg) {
  comparisonSettings s;
  s.text = textEngine->Config;
  // These two are taken as requested, zero included, with no fallback to the engine's values.
  s.text.MinMatchWords = cfg.MinMatchWords;
  s.text.NGramSize = cfg.NGramSize;
  if (cfg.ParagraphThreshold > 0) s.text.ParagraphThreshold = cfg.ParagraphThreshold;

  std::shared_ptr<const imagecheck::ImageCheckEngine> images;
  {
    std::lock_guard lock(settingsMu);
    // Pointer and decision are taken under one lock, so images is never null below when
    // imageEnabled is true.
    images = imageEngine;
    s.imageEnabled = cfg.EnableImageCheck && images != nullptr;
    // Publishes the outcome for this run: IsImageCheckEnabled reports it until another run or a
    // setter changes it.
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
      // Checked and created under the lock, so runs starting together share one checker. It is
      // stored in the member because compare fetches it from there for every pair.
      if (!metaChecker) {
        metaChecker = std::make_shared<check::MetadataCheck>(check::NewMetadataCheck(check::DefaultMetadataCheckConfig()));
        log::GetLogger()->Debug("[CHECK] 属性查重器未初始化，已使用默认配置自动初始化");
      }
      checker = metaChecker;
    }
    check::MetadataCheckConfig m = checker->Config;
    // A list or weight set in the request replaces the checker's as a whole, without merging; an
    // empty one keeps the checker's.
    if (!cfg.MetadataCheckItems.empty()) m.CheckItems = cfg.MetadataCheckItems;
    if (!cfg.MetadataWeights.empty()) m.Weights = cfg.MetadataWeights;
    if (cfg.MetadataSimThreshold > 0) m.SimilarityThreshold = cfg.MetadataSimThreshold;
    log::GetLogger()->Debugf("[CHECK] 属性查重已启用, 阈值={:.2f}", m.SimilarityThreshold);
    s.metadata = std::move(m);
  }
  return s;
}

void CheckService::SetImageCheckEngine(std::shared_ptr<const imagecheck::ImageCheckEngine> engine) {
  std::lock_guard lock(settingsMu);
  imageEngine = std::move(engine);
  // Setting an engine also switches the flag on, and setting null switches it off.
  imageCheckEnabled = imageEngine != nullptr;
}

void CheckService::SetImageCheckEnabled(bool on) {
  std::lock_guard lock(settingsMu);
  // Without an engine the call is ignored, so the flag cannot be switched on with nothing to
  // compare pictures.
  if (imageEngine) imageCheckEnabled = on;
}

bool CheckService::IsImageCheckEnabled() const {
  std::lock_guard lock(settingsMu);
  return imageCheckEnabled;
}

void CheckService::SetBiddingFilterService(std::shared_ptr<BiddingFilterService> filter) {
  std::lock_guard lock(settingsMu);
  biddingFilterService = std::move(filter);
}

void CheckService::SetMetadataChecker(std::shared_ptr<const check::MetadataCheck> checker) {
  std::lock_guard lock(settingsMu);
  // After null is set, the next run with metadata checking creates a default checker again.
  metaChecker = std::move(checker);
}

void CheckService::SetRecallConfig(const RecallConfig& cfg) {
  std::lock_guard lock(settingsMu);
  recallCfg = cfg;
}

RecallConfig CheckService::GetRecallConfig() const {
  std::lock_guard lock(settingsMu);
  return recallCfg;
}

// Takes the two mutexes one after the other, never nested, so setters are not held up while
// pictures are read.
void CheckService::indexStoredPictures(const std::string& projectID, const std::vector<document::DocumentPtr>& docs) {
  std::shared_ptr<const imagecheck::ImageCheckEngine> images;
  {
    std::lock_guard lock(settingsMu);
    images = imageEngine;
  }
  if (!images || !pictureSource) return;
  // Held for the whole loop: a second comparison with the same documents waits here until their
  // pictures are indexed, rather than scoring without them.
  std::lock_guard lock(picturesMu);
  for (const auto& doc : docs) {
    // The ID is marked before the lookup, so a document without stored pictures is not asked for
    // again either. If two runs share document A, the first inserts it and the second skips it.
    if (!doc || !picturesLooked.insert(doc->ID).second) continue;
    if (images->Index->GetImageCountByDocID(doc->ID) > 0) continue;
    const std::vector<document::Image> stored = pictureSource(projectID, doc->ID);
    if (stored.empty()) continue;
    // A copy of the engine shares its one index.
    imagecheck::ImageCheckEngine engine = *images;
    (void)engine.AddImages(doc->ID, stored);
    // The return value of AddImages is dropped; both counts are logged so that a difference
    // between stored and indexed pictures shows up here.
    CheckLogger(projectID)->InfoWithFields("已载入文档的存储图片",
                                           {{"docID", doc->ID},
                                            {"imageCount", stored.size()},
                                            {"indexedCount", images->Index->GetImageCountByDocID(doc->ID)}});
  }
}

// Needs no lock, as the pointer is const and set only in the constructor.
std::shared_ptr<index::InvertedIndex> CheckService::GetInvertedIndex() const { return invertedIndex; }

common::Result<ComparisonStatus> CheckService::GetTaskStatus(const std::string& taskID) const {
  return store.Status(taskID);
}

common::Result<double> CheckService::GetProgress(const std::string& taskID) const { return store.Progress(taskID); }

common::Result<ProgressDetail> CheckService::GetProgressDetail(const std::string& taskID) const {
  return store.Detail(taskID);
}

common::Result<CheckTaskResult> CheckService::GetResults(const std::string& taskID, double minSimilarity) {
  return store.Get(taskID, minSimilarity);
}

common::Result<GetComparisonTextMatchesResponse> CheckService::GetComparisonTextMatches(
    const GetComparisonTextMatchesRequest& req) {
  return store.TextMatches(req);
}

common::Result<GetImageMatchesResponse> CheckService::GetImageMatches(const GetImageMatchesRequest& req) {
  return store.ImageMatches(req);
}

bool CheckService::WaitForEnd(const std::string& taskID, std::chrono::milliseconds timeout) const {
  return store.WaitForEnd(taskID, timeout);
}

common::Status CheckService::CancelComparison(const std::string& taskID) {
  auto logger = log::GetLogger()->WithCategory("CHECK");
  logger->InfoWithFields("取消查重任务", {{"taskID", taskID}});
  auto refuse = [&](common::Status st) {
    logger->ErrorWithFields("取消查重任务失败", {{"taskID", taskID}, {"error", st.error()}});
    return st;
  };
  // A comparison whose record has completed may still hold its scheduler task for a moment
  // while it winds down; a cancel then has nothing left to stop.
  auto finished = [] { return common::Status(common::Fail("任务已结束，无法取消")); };
  // An ID unknown to the store passes this check, and the scheduler's answer then decides.
  if (auto status = store.Status(taskID);
      status && (*status == ComparisonStatus::kCompleted || *status == ComparisonStatus::kFailed)) {
    return refuse(finished());
  }
  if (auto st = scheduler->Cancel(taskID); !st) return refuse(st);
  // The comparison may have completed between the look above and the scheduler's cancel.
  if (!store.MarkCancelled(taskID)) return refuse(finished());
  // The guard in executeComparison works only for a task that has started; one cancelled while
  // still queued gets its retention here.
  store.Retain(taskID);
  return {};
}

// Removes only the record. The scheduler is not told, so a task still running is not stopped by
// this.
void CheckService::CleanupTask(const std::string& taskID) { store.Erase(taskID); }

void CheckService::SetCleanupDelay(std::chrono::milliseconds delay) { store.SetRetention(delay); }

// The destructor calls this too, so after an explicit Close the store is closed a second time and
// has to accept that.
void CheckService::Close() { store.Close(); }

}  // namespace veltrane::service
