// The desktop bridge: one call returning a whole comparison's 1,225 pair records (decode, run,
// encode; goal under 20 ms), and a 200 MB preview page served and streamed as the window
// would (goal: peak memory under 16 MB above the process's base).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/local_html.h"
#include "app/method_registry.h"
#include "heap_counter.h"
#include "testing/scratch_dir.h"

namespace {

using veltrane::app::Args;
using veltrane::app::MethodRegistry;
using veltrane::common::JsonWriter;

// The shape of a pair record as the page receives it, filled with synthetic values.
struct SyntheticMatch {
  std::string left;
  std::string right;
};
struct SyntheticPair {
  int left;
  int right;
  double similarity;
  std::vector<SyntheticMatch> matches;
};

// Taking j above i gives each unordered pair of 50 files once: 50 * 49 / 2 = 1,225. With five
// matches each, the answer carries 6,125 match records.
std::vector<SyntheticPair> MakePairs() {
  std::vector<SyntheticPair> pairs;
  const std::string passage = "本项目投标人应当按照招标文件的要求编制投标文件，并对其真实性负责。";
  for (int i = 0; i < 50; ++i) {
    for (int j = i + 1; j < 50; ++j) {
      // The remainder is taken in integers before the division by a double, so values run from 0
      // to 0.99 and repeat from run to run: i = 3, j = 4 gives 25 / 100.0 = 0.25.
      SyntheticPair p{i, j, (i * 7 + j) % 100 / 100.0, {}};
      // The right text ends in the next digit, so the two sides of a match differ in their last
      // character.
      for (int k = 0; k < 5; ++k) p.matches.push_back({passage + std::to_string(k), passage + std::to_string(k + 1)});
      pairs.push_back(std::move(p));
    }
  }
  return pairs;  // 1,225 pairs
}

// Writes a bare object, so the caller must have written its key just before, as WritePair does for
// both files.
void WriteFile(JsonWriter& w, int no) {
  w.BeginObject().Field("no", no).Field("name", "投标文件_" + std::to_string(no) + ".docx").Field("words", 12000)
      .Field("pages", 40).Field("images", 6).EndObject();
}

// Writes one element of the results array, which the caller has to have open. Apart from the file
// numbers, the similarity and the matched texts, the values are constants, so records differ
// little in size.
void WritePair(JsonWriter& w, const SyntheticPair& p) {
  w.BeginObject();
  w.Key("leftFile");
  WriteFile(w, p.left);
  w.Key("rightFile");
  WriteFile(w, p.right);
  w.Field("leftDocId", "doc_" + std::to_string(p.left)).Field("rightDocId", "doc_" + std::to_string(p.right));
  w.Field("similarity", p.similarity).Field("textSimilarity", p.similarity).Field("imageSimilarity", 0.0)
      .Field("metaSimilarity", 0.25).Field("sameImages", 0);
  w.Key("textMatches").BeginArray();
  for (const auto& m : p.matches) {
    w.BeginObject().Field("matchWords", 34).Field("leftText", m.left).Field("leftPage", 3).Field("rightText", m.right)
        .Field("rightPage", 4).Field("similarity", 0.97).Field("leftParagraphIdx", 12).Field("rightParagraphIdx", 15)
        .Field("leftParagraphId", "p12").Field("rightParagraphId", "p15").Field("leftPos", 1200).Field("rightPos", 1500)
        .Field("paragraphSimilarity", 0.9).Field("filteredByBidding", false).Field("biddingCoverageRatio", 0.0)
        .Field("biddingMatchedNGrams", 0).Field("biddingTotalNGrams", 0).Key("biddingMatchedDocNames").Null()
        .Field("biddingMatchedText", "").EndObject();
  }
  w.EndArray();
  w.Key("numericMatches").BeginArray().EndArray();
  w.Key("imageMatches").BeginArray().EndArray();
  w.Field("duplicateParagraphCount", 5).Field("biddingFilteredParagraphBlocks", 0).Field("originalSimilarity", p.similarity)
      .Field("biddingFilteredMatchWords", 0).Field("biddingFilteredBlocks", 0).Field("biddingFilterEnabled", true)
      .Field("metadataMatchedCount", 1).Field("metadataAnomaly", false);
  w.EndObject();
}

void BM_RegistryCall1225Results(benchmark::State& state) {
  // The method registered below captures this vector by reference. Declared before the registry,
  // it is also destroyed after it.
  const auto pairs = MakePairs();
  MethodRegistry registry;
  registry.Add("GetComparisonResults", 1, [&pairs](const Args& a, JsonWriter& w) -> veltrane::common::Status {
    auto task = a.String(0);
    // A bad argument returns before anything is written, so no half-built object is left in the
    // writer.
    if (!task) return std::unexpected(task.error());
    w.BeginObject().Field("taskId", *task).Field("totalPairs", static_cast<int>(pairs.size()));
    w.Key("results").BeginArray();
    for (const auto& p : pairs) WritePair(w, p);
    w.EndArray();
    // The three classes are fixed numbers that add up to the 1,225 pairs; they are not counted
    // from the similarities. A change to the number of files must change them too.
    w.Key("summary").BeginObject().Field("totalPairs", static_cast<int>(pairs.size())).Field("highSimilarity", 10)
        .Field("mediumSimilarity", 100).Field("lowSimilarity", 1115).EndObject();
    w.EndObject();
    return {};
  });
  // The first call has no size hint yet: its result grows by copying.
  const auto cold_start = std::chrono::steady_clock::now();
  (void)registry.Call("GetComparisonResults", R"(["check_1734300000000000000"])");
  // Taken before the loop, so the cold call is reported as a counter of its own and stays out of
  // the measured time.
  const double first_call_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold_start).count();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto got = registry.Call("GetComparisonResults", R"(["check_1734300000000000000"])");
    // Reporting the error does not leave the loop, which is why the next line tests the result
    // again before reading its size.
    if (!got) state.SkipWithError(got.error().c_str());
    bytes = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
  state.counters["result_MB"] = static_cast<double>(bytes) / (1 << 20);
  // The goal is printed beside the result for the reader; nothing here compares the two.
  state.counters["goal_ms"] = 20;
  state.counters["first_call_ms"] = first_call_ms;
}
BENCHMARK(BM_RegistryCall1225Results)->Unit(benchmark::kMillisecond);

// Returns the number after the key, which must be the start of a line and include its colon.
// std::stol skips the blanks and stops at the unit, so "VmHWM:   12345 kB" gives 12345. If the
// file cannot be opened or no line matches, the result is 0.
long ProcKb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

void BM_ServePreviewPage200MB(benchmark::State& state) {
  namespace fs = std::filesystem;
  const veltrane::testing::ScratchDir scratch("bench_html");
  const fs::path dir = scratch.path();
  {
    // The inner block closes the stream, so the whole page is written out before the handler is
    // asked for it, and frees the 1 MB chunk before any base is taken. The page is 200 MB plus 26
    // bytes of tags.
    std::ofstream page(dir / "big.html", std::ios::binary);
    const std::string chunk = std::string(1 << 20, 'a');
    page << "<html><body>";
    for (int i = 0; i < 200; ++i) page << chunk;
    page << "</body></html>";
  }
  veltrane::app::HtmlServeState serve_state;
  serve_state.SetDir(dir.string());
  const veltrane::app::LocalHtmlHandler handler(serve_state);
  double heap_peak_mb = 0;
  double rss_peak_mb = 0;
  for (auto _ : state) {
    // Peak resident size starts again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    // The temporary stream above is closed at the end of its own statement, so the reset has taken
    // place before this base is read.
    const long rss_base = ProcKb("VmHWM:");
    const std::int64_t heap_base = veltrane::bench::ResetPeak();
    const auto response = handler.ServeHTTP({"GET", "/local-html/big.html", {}});
    // What the window's stream does with the named file: fixed-size reads from the offset.
    const int fd = ::open(response.body_file.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(64 << 10);
    // The loop counts down the length the response names instead of reading to the end of the
    // file, so it would also honour a partial range.
    std::uint64_t left = response.body_length;
    ::lseek(fd, static_cast<off_t>(response.body_offset), SEEK_SET);
    while (left > 0) {
      // The smaller of the two sizes keeps the last read inside the range: 200 MB and 26 bytes
      // take 3,200 full buffers and one read of 26 bytes.
      const ssize_t n = ::read(fd, buf.data(), std::min<std::uint64_t>(left, buf.size()));
      // End of file, a read error and a file that did not open all stop here with bytes still
      // left, which the check after the measurements reports.
      if (n <= 0) break;
      left -= static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    // The buffer is still alive and counts towards the peak. Each iteration overwrites both
    // figures, so the counters show the last one.
    heap_peak_mb = static_cast<double>(veltrane::bench::g_peak.load() - heap_base) / (1 << 20);
    // The kernel reports kilobytes, hence 1024 here against 1 << 20 for the heap's bytes.
    rss_peak_mb = static_cast<double>(ProcKb("VmHWM:") - rss_base) / 1024;
    if (left != 0) state.SkipWithError("short read");
  }
  state.counters["page_MB"] = 200;
  state.counters["heap_peak_above_base_MB"] = heap_peak_mb;
  state.counters["rss_peak_above_base_MB"] = rss_peak_mb;
  state.counters["goal_MB"] = 16;
}
BENCHMARK(BM_ServePreviewPage200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
