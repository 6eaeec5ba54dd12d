// The project report of the bench generator's procurements of 2 to 20 bids, written by the
// report service as a user asks for it: the HTML report's size, write time and the heap the
// writing takes and how many pairs start open, then headless Chromium opening it (when
// VELTRANE_BENCH_CHROMIUM=1), and the PDF report's size and time. Run one case per process:
//   report_file_bench --benchmark_filter='BM_HtmlReport/20' 2>/dev/null
//   VELTRANE_BENCH_CHROMIUM=1 report_file_bench --benchmark_filter='BM_HtmlReport/20' 2>/dev/null
//   report_file_bench --benchmark_filter='BM_PdfReport/10' 2>/dev/null
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_util.h"
#include "heap_counter.h"
#include "program_run.h"
#include "service/report/report_service.h"
#include "testing/bid_set.h"
#include "testing/scratch_dir.h"

namespace {

using namespace veltrane;

struct ChromiumRun {
  bool ok = false;
  double wall_s = 0;
  double max_rss_mb = 0;  // the largest process of the browser's tree, as /usr/bin/time sees it
};

// `/usr/bin/time -v timeout 120 chromium --headless --screenshot` over one page.
ChromiumRun OpenInChromium(const std::string& page, const std::string& dir) {
  const std::string log = dir + "/time.log";
  std::vector<std::string> args = {"/usr/bin/time", "-v", "-o", log, "timeout", "120", "/usr/bin/chromium",
                                   "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--window-size=1280,2000",
                                   "--screenshot=" + dir + "/shot.png", "file://" + page};
  if (::geteuid() == 0) args.insert(args.begin() + 8, "--no-sandbox");
  ChromiumRun run;
  const bench::ProgramRun ran = bench::RunCommand(std::move(args));
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (auto at = line.find("Maximum resident set size (kbytes): "); at != std::string::npos) {
      run.max_rss_mb = std::stod(line.substr(at + 36)) / 1024.0;
    } else if (auto at2 = line.find("Elapsed (wall clock) time (h:mm:ss or m:ss): "); at2 != std::string::npos) {
      // m:ss.cc or h:mm:ss
      std::stringstream parts(line.substr(at2 + 45));
      std::string piece;
      double total = 0;
      while (std::getline(parts, piece, ':')) total = total * 60 + std::stod(piece);
      run.wall_s = total;
    }
  }
  run.ok = ran.succeeded;
  return run;
}

void ReportCase(benchmark::State& state, const std::string& format) {
  const int bids = static_cast<int>(state.range(0));
  auto run = veltrane::testing::RunProcurement(bids);
  if (!run) {
    state.SkipWithError("the comparison did not complete");
    return;
  }
  service::GenerateReportRequest req = veltrane::testing::ProcurementReportRequest(*run, bids);
  req.Format = format;
  run.reset();
  const veltrane::testing::ScratchDir scratch("report_bench");
  const std::string& dir = scratch.path();
  auto reports = service::NewReportService(dir, nullptr);
  std::string path;
  for (auto _ : state) {
    const std::int64_t base = bench::ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    auto written = reports->GenerateReport(req);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!written) {
      state.SkipWithError(written.error().message().c_str());
      break;
    }
    path = *written;
    state.SetIterationTime(secs);
    state.counters["write_s"] = secs;
    state.counters["write_heap_MB"] = static_cast<double>(bench::g_peak.load() - base) / (1024.0 * 1024.0);
  }
  if (path.empty()) return;
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  const std::string written = common::ReadFile(path).value_or("");
  const double mb = static_cast<double>(written.size()) / 1e6;
  if (format == "html") {
    // The pairs whose blocks start open, laid out as the page loads.
    int open = 0;
    constexpr std::string_view kOpen = "<details class=\"detail\" open>";
    for (auto at = written.find(kOpen); at != std::string::npos; at = written.find(kOpen, at + 1)) ++open;
    state.counters["open_pairs"] = open;
  }
  state.counters["bids"] = bids;
  state.counters["pairs"] = static_cast<double>(req.Results.size());
  state.counters[format + "_MB"] = mb;
  state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;

  const char* browse = std::getenv("VELTRANE_BENCH_CHROMIUM");
  // A headless Chromium took over 12 GB on a 328 MB report: only smaller files are opened.
  if (format == "html" && browse != nullptr && std::string(browse) == "1" && mb < 100) {
    const std::string blank = dir + "/blank.html";
    (void)common::WriteFile(blank, "<!DOCTYPE html><html><body>x</body></html>");
    const ChromiumRun empty = OpenInChromium(blank, dir);
    const ChromiumRun open = OpenInChromium(path, dir);
    state.counters["chromium_ok"] = open.ok ? 1 : 0;
    state.counters["chromium_s"] = open.wall_s;
    state.counters["chromium_blank_s"] = empty.wall_s;  // the browser's own start and stop
    state.counters["chromium_max_rss_MB"] = open.max_rss_mb;
  }
}

void BM_HtmlReport(benchmark::State& state) { ReportCase(state, "html"); }
BENCHMARK(BM_HtmlReport)->Arg(10)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PdfReport(benchmark::State& state) { ReportCase(state, "pdf"); }
// The printed page holds every pair's details: about 0.7 MB at 2 bids, 5.5 MB at 5, 23 MB at 10
// and 98 MB at 20, a thousand pages and more past a few bids; past 4 MB it is printed in parts.
BENCHMARK(BM_PdfReport)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
