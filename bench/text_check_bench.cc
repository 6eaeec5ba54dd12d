// The pair text check on bid-like Chinese documents of 150,000 to 600,000 characters, and the
// ordinary road on two 40,000-character documents. Prints time and peak heap per size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check/text_check_engine.h"
#include "common/utf8.h"
#include "heap_counter.h"
#include "testing/bid_set.h"

namespace {

using veltrane::testing::BidGenerator;
using veltrane::bench::g_peak;
using veltrane::testing::Paged;
using veltrane::bench::ResetPeak;
using veltrane::check::DefaultTextCheckConfig;
using veltrane::check::TextCheckEngine;
using veltrane::document::Document;

// Two bids of about `chars` characters each that share about 30 % of their paragraphs, two
// thirds of those verbatim and one third with small edits.
std::pair<Document, Document> BidPair(int chars) {
  // The size is the only argument, so nothing that varies between runs, such as a clock, is passed
  // in here.
  BidGenerator gen(static_cast<std::uint64_t>(chars));
  std::vector<std::string> left, right;
  int left_chars = 0;
  // The paragraph that crosses the target is kept whole, so left ends at or a little above chars.
  while (left_chars < chars) {
    left.push_back(gen.Paragraph());
    // Code points are counted, not bytes, so a three-byte Chinese character adds one. The extra 1
    // is one separator per paragraph: three paragraphs of 99 characters reach 300.
    left_chars += static_cast<int>(veltrane::common::RuneCount(left.back())) + 1;
  }
  for (const std::string& p : left) {
    // One draw settles each paragraph: 0 to 19 copies it, 20 to 29 edits it and the rest replace
    // it. Shared paragraphs therefore keep their order and index on both sides, while the length
    // of right is not steered.
    const int roll = gen.Below(100);
    if (roll < 20) {
      right.push_back(p);
    } else if (roll < 30) {
      right.push_back(gen.Edit(p));
    } else {
      right.push_back(gen.Paragraph());
    }
  }
  return {Paged("left", left), Paged("right", right)};
}

// Called after the timed loop, so the counting and parsing here add nothing to the measured time.
// The character and paragraph counters describe the left document alone.
void Report(benchmark::State& state, const Document& l, const Document& r, std::int64_t peak) {
  struct rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["chars"] = static_cast<double>(veltrane::common::RuneCount(l.GetTextContent()));
  state.counters["paragraphs"] = static_cast<double>(
      veltrane::document::ParagraphParser("\n").ParseParagraphs(l).Paragraphs.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  // ru_maxrss is the high-water mark of the whole process, in kilobytes on Linux. It never falls,
  // so a small benchmark run after a large one still shows the large one's figure.
  state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  (void)r;
}

void BM_CheckBidPair(benchmark::State& state) {
  const auto [left, right] = BidPair(static_cast<int>(state.range(0)));
  const TextCheckEngine engine(DefaultTextCheckConfig());
  std::int64_t peak = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    // The base is taken after the documents exist and is subtracted below, so only growth during
    // the check counts: a base of 50 MB and a peak of 80 MB give 30 MB.
    const std::int64_t base = ResetPeak();
    auto result = engine.Check(left, right);
    peak = std::max(peak, g_peak.load() - base);
    blocks = result.ParagraphMatchBlocks.size();
    // Keeps the optimizer from dropping a result that is otherwise barely read.
    benchmark::DoNotOptimize(result);
  }
  Report(state, left, right, peak);
  state.counters["blocks"] = static_cast<double>(blocks);
}
// From first to last the size grows fourfold, so linear work would take about 4 times as long and
// quadratic work about 16 times.
BENCHMARK(BM_CheckBidPair)->Arg(150000)->Arg(300000)->Arg(600000)->Unit(benchmark::kMillisecond);

void BM_ParagraphMatchesOnly(benchmark::State& state) {
  const auto [left, right] = BidPair(static_cast<int>(state.range(0)));
  const TextCheckEngine engine(DefaultTextCheckConfig());
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = ResetPeak();
    auto blocks = engine.CheckParagraphMatchesOnly(left, right);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(blocks);
  }
  Report(state, left, right, peak);
}
// Same size as the largest full check above, so the two times can be set side by side.
BENCHMARK(BM_ParagraphMatchesOnly)->Arg(600000)->Unit(benchmark::kMillisecond);

// Both documents prepared once, as a comparison that meets them in many pairs would.
void BM_CheckPreparedPair(benchmark::State& state) {
  const auto [left, right] = BidPair(static_cast<int>(state.range(0)));
  const TextCheckEngine engine(DefaultTextCheckConfig());
  // Prepared before the loop and before the base is read, so neither the time nor the heap of
  // preparation enters the figures.
  const auto l = engine.Prepare(left);
  const auto r = engine.Prepare(right);
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = ResetPeak();
    auto result = engine.Check(*l, *r);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(result);
  }
  Report(state, left, right, peak);
}
BENCHMARK(BM_CheckPreparedPair)->Arg(600000)->Unit(benchmark::kMillisecond);

// The ordinary road (n-gram matcher, merge, remap) on two 40,000-character documents.
void BM_CheckOrdinaryRoad(benchmark::State& state) {
  // The size is fixed here, so the registration below passes no argument.
  const auto [left, right] = BidPair(40000);
  const TextCheckEngine engine(DefaultTextCheckConfig());
  std::int64_t peak = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const std::int64_t base = ResetPeak();
    auto result = engine.Check(left, right);
    peak = std::max(peak, g_peak.load() - base);
    blocks = result.MatchBlocks.size();
    benchmark::DoNotOptimize(result);
  }
  Report(state, left, right, peak);
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_CheckOrdinaryRoad)->Unit(benchmark::kMillisecond);

}  // namespace
