// The comparison face: starting a comparison of the open project's bid documents, its progress
// thread and events, the result records pair by pair, and the filter and property settings.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/face_methods.h"
#include "app/large_buffer.h"
#include "app/records.gen.h"
#include "app/result_table.h"
#include "common/clock.h"
#include "common/utf8.h"
#include "document/paragraph.h"
#include "service/compare/pair_detail.h"
#include "service/compare/start_comparison.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;
using service::ComparisonResult;

// The comparison's log lines share this category, apart from those of the progress thread, which
// uses its own.
log::LoggerPtr CheckLog(const App& app) { return app.logger()->WithCategory("CHECK"); }

using common::MsSince;

// Holds the page's 64-bit numbers at the ends of int instead of wrapping them. With a 32-bit int,
// a pair index of 4294967296 would wrap to 0 and name the first pair; here it becomes 2147483647.
int ClampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Texts go through the repair because they end up in JSON, which must be valid UTF-8; `app` is
// needed for the logger that records a bad one.
std::string S(const App& app, std::string_view text) { return sanitizeUTF8(app, text); }

// The blocks as the page's match records, the ones filtered as tender text left out unless shown.
wire::List<wire::TextMatchDTO> TextMatches(const App& app, const std::vector<check::TextMatchBlock>& blocks,
                                           bool showFiltered = true) {
  // The list is a function that produces its records when it is run. It refers to `blocks` instead
  // of copying them, so the vector must stay alive until the answer has been written;
  // `showFiltered` is captured by value because it ends with this call.
  return [&app, &blocks, showFiltered](const auto& emit) {
    for (const auto& b : blocks) {
      if (!showFiltered && b.FilteredByBidding) continue;
      emit(wire::TextMatchDTO{.matchWords = b.MatchWords,
                              .leftText = S(app, b.LeftText),
                              .leftPage = b.LeftPage,
                              .rightText = S(app, b.RightText),
                              .rightPage = b.RightPage,
                              .similarity = b.Similarity,
                              .leftParagraphIdx = b.LeftParagraphIdx,
                              .rightParagraphIdx = b.RightParagraphIdx,
                              .leftParagraphId = b.LeftParagraphID.view(),
                              .rightParagraphId = b.RightParagraphID.view(),
                              .leftPos = b.LeftPos,
                              .rightPos = b.RightPos,
                              .paragraphSimilarity = b.ParagraphSimilarity,
                              .filteredByBidding = b.FilteredByBidding,
                              .biddingCoverageRatio = b.BiddingCoverageRatio,
                              .biddingMatchedNGrams = b.BiddingMatchedNGrams,
                              .biddingTotalNGrams = b.BiddingTotalNGrams,
                              .biddingMatchedDocNames = wire::NullWhenEmpty(b.BiddingMatchedDocNames),
                              .biddingMatchedText = b.BiddingMatchedText,
                              .sharedByMostBidsRatio = b.SharedByMostBidsRatio});
    }
  };
}

wire::List<wire::NumericMatchDTO> NumericMatches(const App& app, const std::vector<check::NumericMatchBlock>& blocks) {
  // Refers to `blocks` as `TextMatches` does, with the same demand on their lifetime. There is no
  // switch to hide anything: filtered blocks are sent too, marked by `filteredByBidding`.
  return [&app, &blocks](const auto& emit) {
    for (const auto& b : blocks) {
      emit(wire::NumericMatchDTO{.signature = b.Signature,
                                 .category = b.Category,
                                 .matchWords = b.MatchWords,
                                 .leftText = S(app, b.LeftText),
                                 .leftPage = b.LeftPage,
                                 .rightText = S(app, b.RightText),
                                 .rightPage = b.RightPage,
                                 .leftParagraphIdx = b.LeftParagraphIdx,
                                 .rightParagraphIdx = b.RightParagraphIdx,
                                 .leftParagraphId = b.LeftParagraphID.view(),
                                 .rightParagraphId = b.RightParagraphID.view(),
                                 .leftPos = b.LeftPos,
                                 .rightPos = b.RightPos,
                                 .filteredByBidding = b.FilteredByBidding});
    }
  };
}

// Gives every kind of property value one text form, so that the page can show both sides alike. An
// alternative other than text, integer or time becomes "<nil>".
std::string MetadataValueText(const check::MetadataValue& v) {
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
  if (std::holds_alternative<common::Time>(v)) {
    const auto& t = std::get<common::Time>(v);
    // A zero time means that no time is held, so it is shown as "无" and not as a date.
    return t.IsZero() ? "无" : t.FormatDateTime();
  }
  return "<nil>";
}

// The `matches` list refers to `r`, so the check result must outlive the returned record.
wire::MetadataCheckResultDTO convertMetadataResultToDTO(const check::MetadataCheckResult& r) {
  return {.similarity = r.Similarity,
          .matches = [&r](const auto& emit) {
            for (const auto& m : r.Matches) {
              emit(wire::MetadataMatchDTO{.attribute = m.Attribute,
                                          .value1 = MetadataValueText(m.Value1),
                                          .value2 = MetadataValueText(m.Value2),
                                          .isMatch = m.IsMatch,
                                          .similarity = m.Similarity,
                                          .weight = m.Weight,
                                          .note = m.Note});
            }
          },
          .isAnomaly = r.IsAnomaly,
          .matchedAttributes = wire::NullWhenEmpty(r.MatchedAttributes)};
}

// The names are copied from `p`, but the paragraph list still refers to it; the caller keeps `p`
// alive until the record is written.
wire::DocumentParagraphsDTO convertParagraphsToDTO(const App& app, const document::DocumentParagraphs& p) {
  return {.docId = p.DocID, .docName = p.DocName, .paragraphs = ParagraphList(app, p), .totalChars = p.TotalChars};
}

// The results of a task and one row of them; "无效的比对索引" for a row outside them.
struct Row {
  service::CheckTaskResult task;
  // Not owned: it points at a result held by `task`, so it is valid only as long as this `Row` or
  // another holder keeps that result.
  const ComparisonResult* row = nullptr;
};

common::Result<Row> ResultRow(const App& app, const std::string& taskID, std::int64_t index) {
  auto r = app.checkService->GetResults(taskID, 0);
  if (!r) return std::unexpected(r.error());
  // The comparison is made in 64 bits and rules out negative numbers before the cast to an
  // unsigned index. With 3 results, 0 to 2 pass, while -1 and 3 are refused.
  if (index < 0 || index >= static_cast<std::int64_t>(r->Results.size())) {
    return common::Fail(fmt::format("无效的比对索引: {}", index));
  }
  Row out{std::move(*r), nullptr};
  // Taken from `out.task`, because `r` has been moved from by now.
  out.row = out.task.Results[static_cast<std::size_t>(index)].get();
  return out;
}

// The result that a method's (task, index) arguments name.
common::Result<Row> ResultRowArgs(const App& app, const Args& a) {
  // The task is read before the index, so a call with both arguments bad is answered with the
  // error of the first.
  auto id = a.String(0);
  if (!id) return std::unexpected(id.error());
  auto index = a.Int(1);
  if (!index) return std::unexpected(index.error());
  return ResultRow(app, *id, *index);
}

// Makes the result table of a comparison that has just completed, so that the page's first
// request for it is answered at once.
void prepareResultTable(service::CheckService& checks, ResultsCache& cache, const std::string& taskID) {
  auto results = checks.GetResults(taskID, 0);
  // Failed and cancelled tasks get no prepared table; `GetComparisonResults` likewise uses the
  // cache for completed ones only.
  if (!results || results->Status != service::ComparisonStatus::kCompleted) return;
  // Encodes exactly as `GetComparisonResults` does. The two must stay alike, since a table made by
  // either may serve the page.
  cache.Get(*results, [&](std::string& out) {
    EncodeResultTable(out, *results);
    return true;
  });
}

// Body of the detached thread that follows one task: it reports progress until the task ends,
// sends the closing event, and then prepares the result table. All arguments are taken by value,
// so the shared objects stay alive through this thread's own references, and no reference to `App`
// is needed.
void emitProgressEvents(std::shared_ptr<service::CheckService> checks, std::shared_ptr<EventSink> gate,
                        std::shared_ptr<ResultsCache> cache, log::LoggerPtr logger, std::string taskID,
                        std::function<void(const std::string&)> ended) {
  // Runs `ended` on every way out, including the early return for a task without progress detail,
  // and only after the result table has been dealt with. It refers to the function's parameters,
  // which outlive it.
  struct OnExit {
    const std::function<void(const std::string&)>& ended;
    const std::string& taskID;
    ~OnExit() {
      // An empty function is allowed. One that is set must not throw, since a destructor is
      // noexcept by default and an exception leaving it ends the process.
      if (ended) ended(taskID);
    }
  } onExit{ended, taskID};
  auto sendCompleted = [&](bool success, std::string_view error) {
    JsonWriter w;
    w.BeginObject();
    w.Field("taskId", taskID).Field("success", success);
    // The key is left out when there is no error text, so a cancelled or failed task is told apart
    // from success by `success` alone.
    if (!error.empty()) w.Field("error", error);
    w.Field("duration", 0);
    w.EndObject();
    gate->Emit("comparison:completed", w.Take());
  };
  // Stays false after an exception or an early return, which keeps the table from being prepared
  // for a task not seen to complete.
  bool completed = false;
  try {
    common::Clock& clock = checks->clock();
    auto next = clock.SteadyNow();
    std::optional<service::ComparisonStatus> status;
    while (true) {
      // The deadline advances by a fixed step instead of restarting from the present, so time
      // spent on a round does not stretch the rhythm: after a round of 40 ms the next wait is 460
      // ms. After a round longer than the step, the remaining time is zero or negative.
      next += std::chrono::milliseconds(500);
      // A report every half second while the task runs; its end cuts the wait short. Waiting on
      // the task rather than sleeping also keeps a test clock from being run on by this loop.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock.SteadyNow());
      (void)checks->WaitForEnd(taskID, left);
      auto detail = checks->GetProgressDetail(taskID);
      // Without progress detail there is nothing left to report, so the thread ends without a
      // "comparison:completed" event.
      if (!detail) return;
      auto st = checks->GetTaskStatus(taskID);
      // A status that cannot be read is sent as an empty word and does not end the loop; the next
      // round asks again.
      status = st ? std::optional(*st) : std::nullopt;
      JsonWriter w;
      w.BeginObject();
      w.Field("taskId", taskID).Field("progress", detail->Progress);
      w.Field("status", status ? service::ToString(*status) : std::string_view());
      w.Field("currentPair", detail->PairsDone).Field("totalPairs", detail->TotalPairs);
      w.EndObject();
      gate->Emit("comparison:progress", w.Take());
      // Tested after the event has gone out, so the page receives a progress event carrying the
      // final status before the completed event.
      if (status == service::ComparisonStatus::kCompleted || status == service::ComparisonStatus::kCancelled ||
          status == service::ComparisonStatus::kFailed) {
        break;
      }
    }
    sendCompleted(status == service::ComparisonStatus::kCompleted, "");
    // Set only after the event was sent: if sending throws, the flag stays false and the handler
    // below reports a failure.
    completed = status == service::ComparisonStatus::kCompleted;
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would end the process, so it is logged and turned
    // into a closing event with `success` false.
    logger->WithCategory("PROGRESS")->ErrorWithFields("进度推送线程异常，已捕获", {{"taskID", taskID}, {"panic", e.what()}});
    try {
      // Sending can throw as well, and nothing outside this function would catch it; the failure
      // was logged above.
      sendCompleted(false, "进度推送异常中断");
    } catch (...) {
    }
  } catch (...) {
    // Covers thrown objects not derived from `std::exception`, which offer no text to log.
    logger->WithCategory("PROGRESS")->ErrorWithFields("进度推送线程异常，已捕获", {{"taskID", taskID}, {"panic", "unknown"}});
    try {
      sendCompleted(false, "进度推送异常中断");
    } catch (...) {
    }
  }
  if (!completed) return;
  try {
    // Done after the completed event, so the time for encoding a large table does not hold that
    // event back.
    prepareResultTable(*checks, *cache, taskID);
  } catch (...) {
    // Only a head start: the page's call makes the table itself.
  }
}

using wire::ComparisonConfigDTO;

// Checks that a project is open and holds at least two bid documents, maps the page's settings to
// the service's, and submits the task. Once submitted, the task is recorded in `App`, its progress
// thread is started and its id is written as the answer. Each earlier failure returns without a
// task having been recorded.
Status StartComparison(App& app, const ComparisonConfigDTO& req, JsonWriter& w) {
  // Counts the fields of the generated record, so a field added there stops the build until this
  // mapping has been looked at.
  static_assert(wire::kComparisonConfigDTOFields == 11, "a field added to the records manifest is read here");
  const common::Stopwatch start;
  auto log = CheckLog(app);
  auto project = OpenProjectID(app);
  if (!project) {
    log->Warnf("开始查重失败: {}", project.error().message());
    return std::unexpected(project.error());
  }
  log->InfoWithFields("开始查重比对", {{"projectID", *project},
                                       {"mode", std::string(req.mode ? service::ToString(*req.mode) : "")},
                                       {"paragraphThreshold", ClampInt(req.paragraphThreshold)},
                                       {"wordThreshold", ClampInt(req.wordThreshold)},
                                       {"similarityThreshold", req.similarityThreshold},
                                       {"enableBiddingFilter", req.enableBiddingFilter},
                                       {"enableImageCheck", req.enableImageCheck},
                                       {"imageSimThreshold", req.imageSimilarityThreshold},
                                       {"enableMetadataCheck", req.enableMetadataCheck}});
  auto docs = app.docService->GetDocuments(*project, "");
  if (!docs) return std::unexpected(docs.error());
  // Used to count the bids; the service is given the full list, tender documents included.
  std::vector<document::DocumentPtr> kept;
  bool sawBidding = false;
  for (const auto& d : *docs) {
    log->InfoWithFields("查重加载文档", {{"docID", d->ID},
                                         {"name", d->Name},
                                         {"type", document::DocTypeText(d->Type)},
                                         {"status", document::ParseStatusText(d->Status)},
                                         {"wordCount", d->Metadata.WordCount},
                                         {"pageCount", d->Metadata.PageCount},
                                         {"imageCount", d->Metadata.ImageCount},
                                         {"contentLen", d->GetTextContent().size()}});
    // Tender documents do not count towards the two needed: one tender document and one bid are
    // refused, while two bids alone are enough.
    if (d->Type == document::kDocTypeBidding) {
      sawBidding = true;
    } else {
      kept.push_back(d);
    }
  }
  if (kept.size() < 2) {
    log->WarnWithFields("查重失败: 投标文件不足", {{"tenderDocCount", kept.size()}});
    return common::Fail("至少需要2个投标文件才能进行比对");
  }
  // A mode outside the three was refused with the request; none is refused here, as the empty word.
  const auto mode = req.mode ? common::Result<service::ComparisonMode>(*req.mode) : service::CheckModeKnown("");
  if (!mode) {
    log->ErrorWithFields("启动查重任务失败", {{"error", mode.error()}, {"duration_ms", MsSince(start)}});
    return std::unexpected(mode.error());
  }
  service::ComparisonConfig c;
  // Fixed here and not taken from the request, like the coverage below; `SetBiddingFilterConfig`
  // uses the same 3.
  c.NGramSize = 3;
  c.BiddingFilterCoverage = 0.9;
  c.Mode = *mode;
  c.ParagraphThreshold = ClampInt(req.paragraphThreshold);
  c.MinMatchWords = ClampInt(req.wordThreshold);
  c.SimilarityThreshold = req.similarityThreshold;
  // A tender document in the project turns the filter on even when the page asked for it to be
  // off.
  c.EnableBiddingFilter = req.enableBiddingFilter || sawBidding;
  c.EnableImageCheck = req.enableImageCheck;
  // Zero or less is taken as no choice and becomes 0.8, while 0.75, for example, is kept as sent.
  c.ImageSimilarityThreshold = req.imageSimilarityThreshold <= 0 ? 0.8 : req.imageSimilarityThreshold;
  c.ImageUseProjectionConfirm = req.imageUseProjectionConfirm;
  c.ImageProjectionCandidate = req.imageProjectionCandidate;
  c.ImageProjectionThreshold = req.imageProjectionThreshold;
  c.EnableMetadataCheck = req.enableMetadataCheck;
  const std::size_t n = kept.size();
  // Every document of the project goes to the service, which pairs the bids, filters with the
  // tender documents and names the ones whose reading failed in the results.
  auto task = app.checkService->StartComparison({.ProjectID = *project, .Config = c, .DocIDs = {}, .Docs = *docs});
  if (!task) {
    log->ErrorWithFields("启动查重任务失败", {{"error", task.error()}, {"duration_ms", MsSince(start)}});
    return std::unexpected(task.error());
  }
  {
    // The exclusive lock covers both writes, so a reader holding `stateMu` does not see one
    // without the other. Its block ends before the logging and the thread start, which need no
    // lock.
    std::unique_lock lock(app.stateMu);
    app.currentTaskID = *task;
    // Replaces the project's earlier task, so `GetLastComparison` finds the newest one; other
    // projects keep theirs.
    app.lastTaskByProject.insert_or_assign(*project, *task);
  }
  // Each bid is paired once with each other bid: 4 bids give 4 * 3 / 2 = 6 pairs. The earlier
  // check for two bids keeps `n - 1` from wrapping below zero.
  log->InfoWithFields("查重任务已提交", {{"taskID", *task},
                                         {"tenderDocCnt", n},
                                         {"totalPairs", n * (n - 1) / 2},
                                         {"duration_ms", MsSince(start)}});
  // Started after the task has been recorded, so `progressEnded` cannot run for an id that `App`
  // does not hold yet. The thread is detached and nothing joins it, which is why it receives
  // copies of the shared pointers and not `app`.
  std::thread(emitProgressEvents, app.checkService, app.events, app.resultsCache,
              app.logger(), *task, app.progressEnded)
      .detach();
  w.String(*task);
  return {};
}

void RegisterRunMethods(MethodRegistry& r, App& app) {
  r.Add("StartComparison", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    ComparisonConfigDTO req;
    if (auto s = wire::Decode(a.at(0), req); !s) return s;
    return StartComparison(app, req, w);
  });
  r.Add("GetComparisonStatus", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    auto status = app.checkService->GetTaskStatus(*id);
    if (!status) return std::unexpected(status.error());
    // An unknown task has already failed on its status. If only the progress cannot be read, the
    // call still succeeds and reports 0.0.
    auto progress = app.checkService->GetProgress(*id);
    WriteJson(w, wire::ComparisonStatusDTO{.taskId = *id, .status = *status, .progress = progress ? *progress : 0.0});
    return {};
  });
  // The open project's last comparison while its record is held; null when there is none.
  r.Add("GetLastComparison", 0, [&app](const Args&, JsonWriter& w) -> Status {
    auto project = OpenProjectID(app);
    if (!project) return std::unexpected(project.error());
    // The id is copied out under the shared lock, so the service is called below without holding
    // it.
    std::string id;
    {
      std::shared_lock lock(app.stateMu);
      if (auto it = app.lastTaskByProject.find(*project); it != app.lastTaskByProject.end()) id = it->second;
    }
    if (id.empty()) return {};
    // A record dropped after its retention is no comparison the program holds.
    auto status = app.checkService->GetTaskStatus(id);
    if (!status) return {};
    auto progress = app.checkService->GetProgress(id);
    WriteJson(w, wire::ComparisonStatusDTO{.taskId = id, .status = *status, .progress = progress ? *progress : 0.0});
    return {};
  });
  r.Add("GetComparisonProgress", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    auto progress = app.checkService->GetProgress(*id);
    // Here the progress is the whole answer, so its error is returned instead of being replaced by
    // 0.0 as in the status calls.
    if (!progress) return std::unexpected(progress.error());
    w.Double(*progress);
    return {};
  });
  r.Add("GetComparisonResults", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    auto results = app.checkService->GetResults(*id, 0);
    if (!results) return std::unexpected(results.error());
    // A task that is running, failed or cancelled is encoded afresh on each call, as its results
    // must not be kept as the final table.
    if (results->Status != service::ComparisonStatus::kCompleted) {
      convertResultsToDTO(w, *results);
      return {};
    }
    // The encoder is passed along for the case that no table is held yet, for instance when this
    // call comes before the progress thread has prepared one.
    const auto table = app.resultsCache->Get(*results, [&](std::string& out) {
      EncodeResultTable(out, *results);
      return true;
    });
    // The length is known, so room is requested before the text is copied in. `Raw` inserts it
    // unchanged, because it is JSON already.
    ReserveLarge(w, table->size());
    w.Raw(*table);
    return {};
  });
  r.Add("CancelComparison", 1, [&app](const Args& a, JsonWriter&) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    auto log = CheckLog(app);
    log->InfoWithFields("取消查重", {{"taskID", *id}});
    // Success only means that the service accepted the request; the page learns of the actual end
    // from the progress thread's events.
    if (auto s = app.checkService->CancelComparison(*id); !s) {
      log->ErrorWithFields("取消查重失败", {{"taskID", *id}, {"error", s.error()}});
      return s;
    }
    return {};
  });
}

void RegisterResultMethods(MethodRegistry& r, App& app) {
  r.Add("GetComparisonTextMatches", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    static_assert(wire::kGetTextMatchesRequestFields == 4, "a field added to the records manifest is read here");
    wire::GetTextMatchesRequest dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    service::GetComparisonTextMatchesRequest req;
    req.TaskID = std::move(dto.taskId);
    // Clamped, not cast, so a far too large index stays out of range instead of wrapping to an
    // existing pair.
    req.ComparisonIndex = ClampInt(dto.comparisonIndex);
    req.Page = dto.page;
    req.PageSize = dto.pageSize;
    auto got = app.checkService->GetComparisonTextMatches(req);
    if (!got) return std::unexpected(got.error());
    // The page numbers come from the service's answer and not from the request. Filtered blocks
    // are included, as `TextMatches` shows them unless told otherwise, and `got` must live until
    // the list has been written.
    WriteJson(w, wire::GetTextMatchesResponse{.total = got->Total,
                                              .page = got->Page,
                                              .pageSize = got->PageSize,
                                              .totalPages = got->TotalPages,
                                              .textMatches = TextMatches(app, got->TextMatches)});
    return {};
  });

  r.Add("GetComparisonDetail", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    static_assert(wire::kGetComparisonDetailRequestFields == 3, "a field added to the records manifest is read here");
    wire::GetComparisonDetailRequest req;
    if (auto s = wire::Decode(a.at(0), req); !s) return s;
    const std::string& taskID = req.taskId;
    const std::int64_t index = req.comparisonIndex;
    const bool showFiltered = req.showBiddingFiltered;
    // Kept in a local for the whole call, because the detail read from it and the lists written
    // below refer to its data.
    auto results = app.checkService->GetResults(taskID, 0);
    if (!results) return common::FailWrap("获取查重结果失败", results.error());
    auto detail = service::ReadPairDetail(*results, index);
    if (!detail) {
      // Only missing documents have wording of their own; any other miss is reported as an invalid
      // index.
      if (detail.error() == service::PairDetailMiss::kDocumentsMissing) return common::Fail("文档信息不完整");
      return common::Fail(fmt::format("无效的比对索引: {}", index));
    }
    const ComparisonResult& c = *detail->result;
    std::size_t paragraphBlocks = 0;
    // Uses the same condition as `TextMatches`, so `totalMatches` equals the number of paragraph
    // blocks sent; change both together. Of 5 blocks with 2 filtered, 3 are counted when filtered
    // ones are hidden, and 5 otherwise.
    for (const auto& b : c.ParagraphMatches) paragraphBlocks += (showFiltered || !b.FilteredByBidding) ? 1 : 0;
    // The lists are produced while the record is being written, so `detail` and `results` must
    // still be alive here. `showFiltered` governs the text and paragraph blocks, not the numeric
    // ones.
    WriteJson(w, wire::GetComparisonDetailResponse{
                     .leftDoc = convertParagraphsToDTO(app, detail->left),
                     .rightDoc = convertParagraphsToDTO(app, detail->right),
                     .matchBlocks = TextMatches(app, c.TextMatches, showFiltered),
                     .paragraphMatchBlocks = TextMatches(app, c.ParagraphMatches, showFiltered),
                     // The pictures come page by page with GetImageMatches.
                     .imageMatches = {},
                     .totalImageMatches = static_cast<std::int64_t>(c.ImageMatches.size()),
                     .numericMatches = NumericMatches(app, c.NumericMatches),
                     .totalMatches = static_cast<std::int64_t>(paragraphBlocks),
                     .metadataResult = c.MetadataResult ? std::optional(convertMetadataResultToDTO(*c.MetadataResult))
                                                        : std::nullopt});
    return {};
  });

  r.Add("GetMetadataComparison", 2, [&app](const Args& a, JsonWriter& w) -> Status {
    auto row = ResultRowArgs(app, a);
    if (!row) return std::unexpected(row.error());
    if (row->row->MetadataResult) {
      // The record refers to data owned through `row`, which stays in scope until the writing is
      // done.
      WriteJson(w, convertMetadataResultToDTO(*row->row->MetadataResult));
      return {};
    }
    // Without a property comparison the attributes are an empty list, not null.
    WriteJson(w, wire::MetadataCheckResultDTO{.similarity = row->row->MetaSimilarity,
                                              .matches = {},
                                              .isAnomaly = false,
                                              .matchedAttributes = wire::List<std::string>()});
    return {};
  });

  r.Add("GetBiddingFilterStats", 2, [&app](const Args& a, JsonWriter& w) -> Status {
    auto row = ResultRowArgs(app, a);
    if (!row) return std::unexpected(row.error());
    // A static call that works from the stored result alone, so it does not depend on
    // `app.biddingFilterService` being set.
    const auto s = service::BiddingFilterService::GetFilterStats(*row->row);
    WriteJson(w, wire::BiddingFilterStatsDTO{.originalSimilarity = s.OriginalSimilarity,
                                             .adjustedSimilarity = s.AdjustedSimilarity,
                                             .similarityReduction = s.SimilarityReduction,
                                             .totalMatchWords = s.TotalMatchWords,
                                             .biddingFilteredMatchWords = s.BiddingFilteredMatchWords,
                                             .biddingFilteredBlocks = s.BiddingFilteredBlocks,
                                             .filterEnabled = s.FilterEnabled});
    return {};
  });
}

void RegisterSettingMethods(MethodRegistry& r, App& app) {
  r.Add("GetBiddingFilterConfig", 0, [&app](const Args&, JsonWriter& w) -> Status {
    // The answer when there is no filter service: filter off, with the same 0.9 coverage that
    // `StartComparison` sets.
    service::BiddingFilterConfig c{.EnableFilter = false, .CoverageThreshold = 0.9};
    if (app.biddingFilterService) c = app.biddingFilterService->GetDefaultConfig();
    WriteJson(w, wire::BiddingFilterConfigDTO{.enableFilter = c.EnableFilter, .coverageThreshold = c.CoverageThreshold});
    return {};
  });
  r.Add("SetBiddingFilterConfig", 1, [&app](const Args& a, JsonWriter&) -> Status {
    wire::BiddingFilterConfigDTO dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    const auto& [enableFilter, coverageThreshold] = dto;  // a new field fails here until it is mapped
    // The page cannot choose the n-gram size: it is absent from the record, so each save sets it
    // to 3.
    const service::BiddingFilterConfig c{.EnableFilter = enableFilter, .CoverageThreshold = coverageThreshold, .NGramSize = 3};
    // Tested after decoding, so a malformed argument is reported first, whether or not the service
    // exists.
    if (!app.biddingFilterService) return common::Fail("招标文件过滤服务未初始化");
    app.biddingFilterService->UpdateDefaultConfig(c);
    return {};
  });
  r.Add("RebuildBiddingIndex", 0, [&app](const Args&, JsonWriter&) -> Status {
    if (!app.biddingFilterService) return common::Fail("招标文件过滤服务未初始化");
    auto project = OpenProjectID(app);
    if (!project) return std::unexpected(project.error());
    // Must come before the build, as invalidating afterwards would discard the new index. If the
    // build fails, its error is returned with the invalidation already done.
    app.biddingFilterService->InvalidateIndex(*project);
    if (auto built = app.biddingFilterService->BuildIndex(*project); !built) return std::unexpected(built.error());
    return {};
  });
  r.Add("GetMetadataCheckConfig", 0, [](const Args&, JsonWriter& w) -> Status {
    check::MetadataCheckConfig c = check::DefaultMetadataCheckConfig();
    WriteJson(w, wire::MetadataCheckConfigDTO{.enabled = c.Enabled,
                                              .checkItems = std::move(c.CheckItems),
                                              .weights = std::move(c.Weights),
                                              .similarityThreshold = c.SimilarityThreshold});
    return {};
  });
  r.Add("SetMetadataCheckConfig", 1, [&app](const Args& a, JsonWriter&) -> Status {
    wire::MetadataCheckConfigDTO dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    // Bound by non-const reference so that the list and the weights can be moved out of `dto`,
    // which is not used again.
    auto& [enabled, checkItems, weights, similarityThreshold] = dto;  // a new field fails here until it is mapped
    check::MetadataCheckConfig c;
    c.Enabled = enabled;
    c.CheckItems = std::move(checkItems);
    c.Weights = std::move(weights);
    c.SimilarityThreshold = similarityThreshold;
    if (!app.checkService) return common::Fail("查重服务未初始化");
    // The settings are not edited in place: a new const checker is built from the whole record and
    // replaces the service's checker. Settings from an earlier call are therefore not merged in.
    app.checkService->SetMetadataChecker(std::make_shared<const check::MetadataCheck>(std::move(c)));
    return {};
  });
}

}  // namespace

// Encodes the table on every call without touching the results cache, and inserts the finished
// JSON as it is.
void convertResultsToDTO(JsonWriter& w, const service::CheckTaskResult& r) {
  std::string table;
  EncodeResultTable(table, r);
  w.Raw(table);
}

std::string sanitizeUTF8(const App& app, std::string_view text) {
  // Valid text takes the short way and is copied without a log entry. Otherwise the original text
  // is given to the log before the repaired copy is returned.
  if (common::IsValidUtf8(text)) return std::string(text);
  LogInvalidUtf8(app.logger(), text);
  return common::ToValidUtf8(text);
}

wire::List<wire::ParagraphDTO> ParagraphList(const App& app, const document::DocumentParagraphs& p) {
  // Captures `p` by reference: the paragraphs are read and repaired when the list is written, so
  // `p` must still exist then.
  return [&app, &p](const auto& emit) {
    for (const auto& para : p.Paragraphs) {
      emit(wire::ParagraphDTO{.id = para.ID,
                              .index = para.Index,
                              .content = sanitizeUTF8(app, para.Content),
                              .pageNo = para.PageNo,
                              .startPos = para.StartPos,
                              .endPos = para.EndPos});
    }
  };
}

void RegisterComparisonMethods(MethodRegistry& registry, App& app) {
  RegisterRunMethods(registry, app);
  RegisterResultMethods(registry, app);
  RegisterSettingMethods(registry, app);
}

}  // namespace veltrane::app
