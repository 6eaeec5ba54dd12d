// "N:N" comparisons through the real comparison service: the task scheduler, the text engine,
// candidate recall, the image engine over a few shared pictures, the property comparer and the
// tender-text filter, over 20 and 50 bids of 100,000 characters, and 200 bids of 50,000, that
// all copy parts of one tender document. Then the HTML report of the 20-bid comparison, and the
// 200-bid comparison followed by its HTML report as the command line writes it.
//
// Run one size per process (ru_maxrss is the process's high-water mark); the pair workers take
// every core the process may use:
//   comparison_bench --benchmark_filter='BM_Comparison/50/' 2>/dev/null
//   comparison_bench --benchmark_filter='BM_ComparisonOfManyBids/' 2>/dev/null
//   comparison_bench --benchmark_filter='BM_ComparisonOfManyBidsWithReport' 2>/dev/null
//   comparison_bench --benchmark_filter='BM_KeptResults/50' 2>/dev/null
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "check/text_check_engine.h"
#include "common/utf8.h"
#include "core/task_scheduler.h"
#include "heap_counter.h"
#include "imagecheck/codec/picture.h"
#include "imagecheck/image_check_engine.h"
#include "log/logger.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/check_service.h"
#include "service/compare/pair_scoring.h"
#include "service/report/report_data.h"
#include "service/report/report_html.h"
#include "service/report/report_service.h"
#include "testing/bid_set.h"
#include "testing/scratch_dir.h"

namespace {

using namespace veltrane;
using document::DocumentPtr;

constexpr int kBidChars = 100000;
constexpr int kTenderChars = 40000;
const char* const kProject = "bench_project";

using Corpus = veltrane::testing::BidSet;
using MemorySource = veltrane::testing::BidSetSource;

Corpus MakeCorpus(int n, int bid_chars) { return veltrane::testing::MakeBidSet(n, bid_chars, kTenderChars); }

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The service as built, with the CPU time of every pair added up; nothing else differs.
class TimedService : public service::CheckService {
 public:
  using CheckService::CheckService;
  mutable std::atomic<std::int64_t> pairNanos{0};

  service::ComparisonResult compare(const DocumentPtr& l, const DocumentPtr& r, const service::ComparisonConfig& c,
                                    const service::comparisonSettings& s,
                                    const service::comparisonContext* ctx) const override {
    const double start = ThreadSeconds();
    auto out = CheckService::compare(l, r, c, s, ctx);
    pairNanos += static_cast<std::int64_t>((ThreadSeconds() - start) * 1e9);
    return out;
  }
};

// The whole-millisecond field of the newest entry with this message, or -1.
double LoggedMs(const std::vector<log::LogEntry>& entries, std::string_view message, const std::string& field) {
  for (const auto& e : entries) {
    if (e.Message != message) continue;
    auto it = e.fields.find(field);
    if (it != e.fields.end()) return std::stod(it->second.ToString());
  }
  return -1;
}

// An order-free digest of what a comparison found, so that a change meant to keep the results
// can be checked against the figures of a run before it.
std::string ResultDigest(const std::vector<service::ComparisonResultPtr>& results) {
  std::uint64_t sum = 0;
  for (const auto& r : results) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::string_view bytes) {
      for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
      h = (h ^ 0xFF) * 1099511628211ULL;
    };
    auto num = [&mix](double v) { mix(fmt::format("{:.12g}", v)); };
    mix(r->LeftDocID);
    mix(r->RightDocID);
    for (double v : {r->Similarity, r->TextSimilarity, r->ImageSimilarity, r->MetaSimilarity, r->OriginalSimilarity}) num(v);
    num(r->BiddingFilteredMatchWords);
    num(r->BiddingFilteredBlocks);
    num(r->TotalImageMatches);
    for (const auto* blocks : {&r->TextMatches, &r->ParagraphMatches}) {
      for (const auto& b : *blocks) {
        mix(b.LeftText);
        mix(b.RightText);
        num(b.MatchWords);
        num(b.FilteredByBidding);
        num(b.BiddingCoverageRatio);
        num(b.BiddingMatchedNGrams);
        mix(b.BiddingMatchedText);
        for (const auto& id : b.BiddingMatchedDocIDs) mix(id);
        for (const auto& name : b.BiddingMatchedDocNames) mix(name);
      }
    }
    sum += h;
  }
  return fmt::format("digest={:016x}", sum);
}

// The heap a copy of each part of the kept results takes: texts that passages share with their
// documents are not copied, so this is what each pair holds of its own.
struct KeptParts {
  double text = 0;
  double paragraphs = 0;
  double numbers = 0;
  double images = 0;
  double properties = 0;
  double record = 0;  // the result itself with its names and lists of attributes
  double textBlocks = 0;
  double paragraphBlocks = 0;
  double numericBlocks = 0;
  double imageMatches = 0;
};

template <typename T>
double CopyHeap(const T& value) {
  const std::int64_t before = bench::g_heap.load();
  auto copy = std::make_unique<T>(value);
  const std::int64_t after = bench::g_heap.load();
  benchmark::DoNotOptimize(copy);
  return static_cast<double>(after - before);
}

KeptParts MeasureKept(const std::vector<service::ComparisonResultPtr>& results) {
  KeptParts k;
  for (const auto& r : results) {
    k.text += CopyHeap(r->TextMatches);
    k.paragraphs += CopyHeap(r->ParagraphMatches);
    k.numbers += CopyHeap(r->NumericMatches);
    k.images += CopyHeap(r->ImageMatches);
    if (r->MetadataResult) k.properties += CopyHeap(*r->MetadataResult);
    service::ComparisonResult bare;
    bare.LeftDocID = r->LeftDocID;
    bare.RightDocID = r->RightDocID;
    bare.LeftDocName = r->LeftDocName;
    bare.RightDocName = r->RightDocName;
    bare.MatchedAttributes = r->MatchedAttributes;
    k.record += CopyHeap(bare);
    k.textBlocks += static_cast<double>(r->TextMatches.size());
    k.paragraphBlocks += static_cast<double>(r->ParagraphMatches.size());
    k.numericBlocks += static_cast<double>(r->NumericMatches.size());
    k.imageMatches += static_cast<double>(r->ImageMatches.size());
  }
  return k;
}

void ReportKept(benchmark::State& state, const std::vector<service::ComparisonResultPtr>& results, double held_heap) {
  const double pairs = std::max<double>(1, static_cast<double>(results.size()));
  const KeptParts k = MeasureKept(results);
  state.counters["held_KB_per_pair"] = held_heap / pairs / 1024;
  state.counters["text_KB_per_pair"] = k.text / pairs / 1024;
  state.counters["paragraph_KB_per_pair"] = k.paragraphs / pairs / 1024;
  state.counters["numeric_KB_per_pair"] = k.numbers / pairs / 1024;
  state.counters["image_KB_per_pair"] = k.images / pairs / 1024;
  state.counters["property_KB_per_pair"] = k.properties / pairs / 1024;
  state.counters["record_KB_per_pair"] = k.record / pairs / 1024;
  state.counters["text_blocks_per_pair"] = k.textBlocks / pairs;
  state.counters["paragraph_blocks_per_pair"] = k.paragraphBlocks / pairs;
  state.counters["numeric_blocks_per_pair"] = k.numericBlocks / pairs;
  state.counters["image_matches_per_pair"] = k.imageMatches / pairs;
}

struct Run {
  service::CheckTaskResult record;
  service::ComparisonConfig config;
};

// The results of the 20-bid comparison, kept for the report bench of this program.
std::shared_ptr<Run> g_last20;

void InitLogging() {
  static const bool done = [] {
    // A data folder of its own, so the ring keeps every entry of a 1,225-pair run.
    static const veltrane::testing::ScratchDir dir("bench_comparison");
    (void)log::InitLogger(dir.path());
    return true;
  }();
  (void)done;
}

service::ComparisonConfig BenchConfig() {
  service::ComparisonConfig cfg;
  cfg.Mode = service::kModeManyToMany;
  cfg.MinMatchWords = 11;
  cfg.NGramSize = 3;
  cfg.SimilarityThreshold = 0.5;
  cfg.EnableBiddingFilter = true;
  cfg.EnableImageCheck = true;
  cfg.ImageUseProjectionConfirm = true;
  cfg.EnableMetadataCheck = true;
  return cfg;
}

// The project report of every pair with every detail, as `check run --report` asks for it.
service::GenerateReportRequest ProjectReport(const service::CheckTaskResult& record, const service::ComparisonConfig& config,
                                             int bids) {
  service::GenerateReportRequest req;
  req.TaskID = record.TaskID;
  req.ProjectID = kProject;
  req.ProjectName = "基准项目";
  req.ReportType = service::kReportTypeProject;
  req.Format = service::kReportFormatHtml;
  req.IncludeTextDetails = true;
  req.IncludeImageDetails = true;
  req.IncludeMetadataDetails = true;
  req.IncludeBiddingStats = true;
  req.CheckMode = config.Mode;
  req.BiddingDocCount = 1;
  req.TenderDocCount = bids;
  req.Results.reserve(record.Results.size());
  for (const auto& r : record.Results) req.Results.push_back(r);
  return req;
}

// The HTML report of a finished comparison written through the report service, streamed to a
// file, while the service still holds the task's results (as the command line does): its size,
// write time and the heap it adds over what was held before.
void WriteHtmlReport(benchmark::State& state, const service::CheckTaskResult& record,
                     const service::ComparisonConfig& config, int bids) {
  const veltrane::testing::ScratchDir dir("bench_report");
  const std::int64_t held = bench::g_heap.load();
  const std::int64_t base = bench::ResetPeak();
  const auto t0 = std::chrono::steady_clock::now();
  const service::GenerateReportRequest req = ProjectReport(record, config, bids);
  const double request_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::int64_t with_request = bench::g_heap.load();
  auto reports = service::NewReportService(common::SystemEnv(), dir.path(), nullptr);
  const auto t1 = std::chrono::steady_clock::now();
  auto written = reports->GenerateReport(req);
  const auto t2 = std::chrono::steady_clock::now();
  if (!written) {
    state.SkipWithError(written.error().message().c_str());
    return;
  }
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(*written, ec);
  state.counters["report_MB"] = ec ? -1 : static_cast<double>(bytes) / 1e6;
  state.counters["report_request_s"] = request_s;
  state.counters["report_write_s"] = std::chrono::duration<double>(t2 - t1).count();
  state.counters["report_s"] = std::chrono::duration<double>(t2 - t0).count();
  state.counters["report_request_heap_MB"] = static_cast<double>(with_request - held) / (1024.0 * 1024.0);
  state.counters["report_peak_over_held_MB"] = static_cast<double>(bench::g_peak.load() - base) / (1024.0 * 1024.0);
}

void RunComparison(benchmark::State& state, int n, int bid_chars, int pair_threads, bool with_report = false) {
  InitLogging();
  const Corpus corpus = MakeCorpus(n, bid_chars);
  std::vector<DocumentPtr> all = corpus.bids;
  all.push_back(corpus.tender);  // the comparison drops it
  auto source = std::make_shared<MemorySource>(all);
  auto engine = std::make_shared<const check::TextCheckEngine>(check::DefaultTextCheckConfig());

  for (auto _ : state) {
    auto scheduler = core::NewTaskScheduler(4, 4, {}, common::SystemClock());
    if (!scheduler->Start()) {
      state.SkipWithError("scheduler did not start");
      return;
    }
    TimedService service(engine, scheduler, common::SystemClock());
    service.SetImageCheckEngine(corpus.images);
    service.SetBiddingFilterService(service::NewBiddingFilterService(source));
    service::RecallConfig recall_cfg = service::DefaultRecallConfig();
    recall_cfg.RefineConcurrency = pair_threads;
    service.SetRecallConfig(recall_cfg);

    service::StartComparisonRequest req;
    req.ProjectID = "";
    req.Config = BenchConfig();
    req.Docs = all;
    const std::int64_t heap_base = bench::ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    auto id = service.StartComparison(req);
    if (!id) {
      state.SkipWithError("comparison did not start");
      return;
    }
    std::string status;
    std::int64_t heap_at_scored = 0;  // heap once every pair is scored, before the filter pass
    for (;;) {
      auto st = service.GetTaskStatus(*id);
      status = st ? std::string(service::ToString(*st)) : "gone";
      if (status != "pending" && status != "running") break;
      if (heap_at_scored == 0 && service.GetProgress(*id).value_or(0) >= 100) heap_at_scored = bench::g_heap.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    const double peak_heap = static_cast<double>(bench::g_peak.load() - heap_base);
    if (status != "completed") {
      state.SkipWithError(("comparison ended " + status).c_str());
      return;
    }
    auto rec = service.GetResults(*id, 0);
    // The task logs its last line just after it reports completion.
    auto entries = log::GetLogger()->GetEntriesByCategory("CHECK", 100);
    for (int i = 0; i < 100 && LoggedMs(entries, "查重任务全部完成", "filterMs") < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      entries = log::GetLogger()->GetEntriesByCategory("CHECK", 100);
    }
    // What the finished comparison holds: its results, once the run's own working set is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double held_heap = static_cast<double>(bench::g_heap.load() - heap_base);
    const auto recall = log::GetLogger()->GetEntriesByCategory("RECALL", 10);

    // Images and properties replayed on the scored pairs, one thread, to split the pair time.
    const auto settings_cfg = BenchConfig();
    const check::MetadataCheckConfig meta_cfg = check::DefaultMetadataCheckConfig();
    double image_s = 0;
    double meta_s = 0;
    for (const auto& r : rec->Results) {
      double t = ThreadSeconds();
      benchmark::DoNotOptimize(corpus.images->CheckByDocIDs(r->LeftDocID, r->RightDocID, corpus.images->Config));
      image_s += ThreadSeconds() - t;
      t = ThreadSeconds();
      benchmark::DoNotOptimize(service::ScoreProperties(*r->LeftDoc, *r->RightDoc, settings_cfg, meta_cfg, nullptr));
      meta_s += ThreadSeconds() - t;
    }
    const double pair_cpu_s = static_cast<double>(service.pairNanos.load()) / 1e9;
    const double refine_all_ms = LoggedMs(entries, "查重精排完成", "refineMs");
    const double pairs_ms = LoggedMs(entries, "并行精排完成", "refineMs");
    const double full = n * (n - 1) / 2.0;
    const double pairs = static_cast<double>(rec->TotalPairs);

    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["bids"] = n;
    state.counters["pairs"] = pairs;
    state.counters["pairs_per_s"] = pairs / wall;
    state.counters["wall_s"] = wall;
    state.counters["recall_ratio"] = pairs / full;  // pairs compared / n(n-1)/2
    state.counters["high"] = rec->HighRiskCount;
    state.SetLabel(ResultDigest(rec->Results));
    state.counters["medium"] = rec->MediumRiskCount;
    state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    state.counters["peak_heap_MB"] = peak_heap / (1024.0 * 1024.0);
    state.counters["scored_heap_MB"] = static_cast<double>(heap_at_scored - heap_base) / (1024.0 * 1024.0);
    state.counters["held_heap_MB"] = held_heap / (1024.0 * 1024.0);
    ReportKept(state, rec->Results, held_heap);
    // Wall-clock phases of the task, from its own log fields.
    state.counters["recall_s"] = LoggedMs(entries, "查重精排完成", "pairGenMs") / 1000;
    state.counters["recall_build_s"] = LoggedMs(recall, "召回阶段完成", "indexBuildMs") / 1000;
    state.counters["prepare_s"] = (refine_all_ms - pairs_ms) / 1000;
    state.counters["pairs_s"] = pairs_ms / 1000;
    state.counters["filter_s"] = LoggedMs(entries, "查重任务全部完成", "filterMs") / 1000;
    // CPU seconds of the pair workers, split by replaying images and properties.
    state.counters["pair_cpu_s"] = pair_cpu_s;
    state.counters["images_cpu_s"] = image_s;
    state.counters["properties_cpu_s"] = meta_s;
    state.counters["text_cpu_s"] = pair_cpu_s - image_s - meta_s;

    if (with_report) {
      // The report follows the comparison; the peak heap above is the comparison's own.
      WriteHtmlReport(state, *rec, req.Config, n);
      getrusage(RUSAGE_SELF, &ru);
      state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
      state.counters["total_wall_s"] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (n == 20) {
      g_last20 = std::make_shared<Run>();
      g_last20->record = *rec;
      g_last20->config = req.Config;
    }
    service.Close();
    (void)scheduler->Stop();
  }
}

void BM_Comparison(benchmark::State& state) { RunComparison(state, static_cast<int>(state.range(0)), kBidChars, 4); }
BENCHMARK(BM_Comparison)->Arg(20)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// 19,900 pairs, on eight pair threads; the goal is under five minutes and 8 GB on eight cores.
void BM_ComparisonOfManyBids(benchmark::State& state) {
  RunComparison(state, static_cast<int>(state.range(0)), 50000, 8);
}
BENCHMARK(BM_ComparisonOfManyBids)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// What the results of 50 and 130 bids of 50,000 characters keep once their comparison has
// ended, per pair (held_KB_per_pair, and each part's own share); goal: under 100 KB a pair.
void BM_KeptResults(benchmark::State& state) { RunComparison(state, static_cast<int>(state.range(0)), 50000, 8); }
BENCHMARK(BM_KeptResults)->Arg(50)->Arg(130)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same run followed by its HTML report; max_rss_MB is the whole process's peak and
// total_wall_s runs from the comparison's start to the report on disk. The goal: under 8 GB
// and under ten minutes.
void BM_ComparisonOfManyBidsWithReport(benchmark::State& state) {
  RunComparison(state, static_cast<int>(state.range(0)), 50000, 8, true);
}
BENCHMARK(BM_ComparisonOfManyBidsWithReport)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The HTML report of every pair of the 20-bid comparison, with all details.
void BM_HtmlReportOfTheComparison(benchmark::State& state) {
  if (!g_last20) {
    state.SkipWithError("run BM_Comparison/20 in the same process first");
    return;
  }
  const service::GenerateReportRequest req = ProjectReport(g_last20->record, g_last20->config, 20);
  std::size_t bytes = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = bench::ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    auto data = service::prepareReportData(req, {}, common::SystemClock());
    const auto t1 = std::chrono::steady_clock::now();
    auto html = service::renderReportHTML(data);
    state.counters["data_s"] = std::chrono::duration<double>(t1 - t0).count();
    state.counters["render_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    peak = std::max(peak, bench::g_peak.load() - base);
    bytes = html ? html->size() : 0;
    std::uint64_t h = 1469598103934665603ULL;
    for (const auto& item : data.Results) {
      for (const auto& p : item.DuplicateParagraphs) {
        for (unsigned char c : p.LeftHighlighted + "|" + p.RightHighlighted) h = (h ^ c) * 1099511628211ULL;
      }
    }
    state.SetLabel(fmt::format("highlight_digest={:016x}", h));
    benchmark::DoNotOptimize(html);
  }
  std::size_t blocks = 0;
  for (const auto& r : req.Results) blocks += r.ParagraphMatches.size() + r.TextMatches.size();
  state.counters["pairs"] = static_cast<double>(req.Results.size());
  state.counters["match_blocks"] = static_cast<double>(blocks);
  state.counters["html_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_HtmlReportOfTheComparison)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
