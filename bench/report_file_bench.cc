// The project report of the bench generator's procurements of 2 to 80 bids, written by the
// report service as a user asks for it: the HTML report's size, write time and the heap the
// writing takes and how many pairs start open, then headless Chromium opening it (when
// VELTRANE_BENCH_CHROMIUM=1), and the PDF report's size and time. Run one case per process:
//   report_file_bench --benchmark_filter='BM_HtmlReport/20' 2>/dev/null
//   VELTRANE_BENCH_CHROMIUM=1 report_file_bench --benchmark_filter='BM_HtmlReport/20' 2>/dev/null
//   report_file_bench --benchmark_filter='BM_PdfReport/10/' 2>/dev/null
// A large PDF report is printed in parts of 2 MB, several at once (print_at_once); with
// VELTRANE_BENCH_PDF_ONE_AT_A_TIME=1 it is printed as it was before, in parts of 4 MB one
// after the other, for comparison. parts_by_browser and parts_by_libreoffice say which printer
// printed the parts (by the producer in each part's PDF), page_w_pt and page_h_pt the paper.
// VELTRANE_BENCH_DATA_DIR=<folder> puts the process's scratch folder in that data folder, as the
// program does; VELTRANE_BENCH_KEEP_REPORT=<file> keeps a copy of the report written.
//
// The interactive page holds each document's shown text, its figures and its short texts once,
// and a pair's details give them by index and position (html_KB_a_pair). On the generated bids,
// 8 cores shared with other work:
//                 each pair's texts in place        texts once a page
//   10 bids        10.1 MB, 224 KB a pair (load 54)   5.6 MB, 125 KB a pair (load 20)
//   20 bids        42.2 MB, 222 KB a pair, 1.4 s      19.9 MB, 105 KB a pair, 2.1 s of CPU
// A part the browser does not print within its time-out (2 min and 4 min a MB) goes to
// LibreOffice, whose PDF of the same part is about 15 times larger and many times slower: on a
// machine at load 60 and more, 5 bids gave 151 MB in 253 s where the browser's parts make about
// 1 MB a pair.
//
// Where a part's print went: the print's wavy underline of changed text. One pair of 845
// paragraphs (1.16 MB of page, 183 pages) at load 25: wavy, 1,247 s and 409 s of CPU (319 s of
// it the browser's PDF writer), a 23.3 MB PDF; plain underline, 135 s and 56 s of CPU, 5.9 MB.
// Every browser run also costs about 20 s of CPU to start and embeds the whole CJK font again
// (2.3 MB), which the join now writes once. Translucent tender paragraphs add 15 % to the PDF.
//   5 bids, wavy, 2 MB parts three at once (load 21 -> 24):  failed after 19:48, a part timed out
//                                                            and LibreOffice was killed at 2 min
//   5 bids, plain, parts joined sharing fonts (load 52 -> 42, beside the 20-bid run):
//     601 s, 28.5 MB (2.85 MB a pair), longest part 380 s, write heap 60 MB, max RSS 152 MB
//   10 bids, the same (load 43 -> 13): 679 s, 22 parts four at once, 119 MB (2.64 MB a pair),
//     longest part 289 s, write heap 259 MB (the join holds every part open), max RSS 480 MB
//   20 bids: 92 parts of 2.2 MB (200 MB of page); at load 50, 5 parts in 10 min, stopped.
//
// Where the printed bytes went: rounded corners. One pair (1.2 MB of page, 193 pages) gave a
// 4.89 MB PDF, 2.34 MB of it the embedded CJK font and 2.37 MB page content, 59 % of which
// (uncompressed) was curves: every box with a radius (paragraph frames, badges, blocks) is
// drawn as curves under a clip path of curves on each page it crosses. With square corners in
// print the pair gives 3.23 MB, 0.9 MB beside the font, which the join writes once. Paragraphs
// as flex boxes instead of tables, fixed-layout figure tables, no highlight colours: no change
// in size or time within the noise (+-3 s a pair).
// Where a print's time goes, CPU of all the browser's processes at load 5: a blank page 9 s,
// the pair 18-22 s, four pairs (4.8 MB) 45 s, so some 12 s a run and 7 s a MB; nearly all of
// it in the browser's own process (writing the PDF), little in the renderer. A part's time is
// the start, the page's size and the machine's load; hiding the paragraphs or the figure tables
// saved 2-5 s a pair, none of them alone a large share.
// The join keeps one part open: 12 parts of 193 pages took 153 MB and 4.9 s when every part
// stayed open, 23 MB and 2.1 s written part after part.
//
// Before (wavy underline, then plain with shared fonts) and after (square corners, the join
// part after part, up to 5 at once by 400 bytes of browser memory a byte of page); RSS is the
// bench process's peak (the comparison's included), printer the browser's own process:
//            before                                after
//   2 bids   -                                     3.23 MB a pair (1 pair), 9 s (load 7)
//   5 bids   601 s, 2.85 MB a pair, RSS 152 MB     327 s, 0.91 MB a pair, RSS 131 MB, printer
//            (load 52 -> 42)                       273 MB, write heap 13 MB, 5 parts 4 at once,
//                                                  longest 196 s (load 45 -> 39, beside the
//                                                  20-bid run and a CI build)
//   10 bids  679 s, 2.64 MB a pair, RSS 480 MB,    997 s, 0.71 MB a pair, RSS 197 MB, printer
//            write heap 259 MB (load 43 -> 13)     275 MB, write heap 13 MB, 22 parts 4 at once,
//                                                  longest 267 s (load 39 -> 21, beside the
//                                                  20-bid run and a CI build)
//   20 bids  not done in 10 min (load 50)          2,417 s, 0.66 MB a pair (126 MB), RSS 368 MB,
//                                                  printer 368 MB, write heap 15 MB, 92 parts
//                                                  5 at once, 11,967 s of printing, longest 248 s
//                                                  (load 13 -> 8, 30 to 50 for most of the run)
//            again with nothing else running: 707 s, the same size and RSS, 6 parts at once,
//            4,119 s of printing, longest part 65 s (load 7 -> 15, the printing's own)
// /usr/bin/time -v gave 524 MB (20 bids) and 282 MB (10 bids), the largest single process of
// the run's tree. At load 45 a 2 MB part took 150-250 s where it takes 25 s of CPU: the 20-bid report is about
// 3,000 s of CPU, ten minutes only with the machine's 8 cores to itself.
//
// Browsers kept from part to part: every part used to start a browser of its own (about 12 s
// of CPU before the page is even read); now a browser stays on its remote-debugging pipe and
// prints part after part in a new tab, as many browsers as parts print at once. printer_cpu_s
// is the CPU of the browsers' processes that were reaped (their renderers included as far as
// the zygotes reaped them). Runs on cores 0-5 of the 8, beside other people's builds:
//            before (a browser a part)                 after (browsers kept)
//   10 bids  997 s, 22 parts 4 at once, longest 267 s  211 s, 22 parts 6 at once, 1,133 s of
//            (load 39 -> 21, beside a CI build)        printing, longest 85 s, 0.71 MB a pair,
//                                                      RSS 211 MB, printer 226 MB, 108 s of CPU
//                                                      for the whole run (load 12 -> 15, 19-22)
//   20 bids  2,417 s, 92 parts 5 at once, 11,967 s     1,316 s, 92 parts 5 at once, 6,420 s of
//            of printing, longest 248 s (load 13 ->    printing, longest 145 s, 0.66 MB a pair
//            8, 30 to 50 for most of the run); with    (126 MB), RSS 375 MB, printer 368 MB,
//            nothing else running 707 s, 6 at once,    printer_cpu_s 318, 370 s of CPU for the
//            4,119 s of printing, longest 65 s         whole run (load 22 -> 13, 25-32 for most
//                                                      of it)
// /usr/bin/time -v (the largest single process of the run's tree): 531 MB at 20 bids, 256 MB at
// 10. The whole 20-bid run took 370 s of CPU in 22 min: on the loaded machine the prints wait
// for their share of the cores, not for the browser.
// With nothing else running (load 2.8 -> 6.7): 20 bids in 452 s (was 707), 92 parts 6 at once,
// 2,579 s of printing (was 4,119), longest part 50 s, 0.66 MB a pair; our RSS 376 MB, the
// largest process of the run's tree 532 MB.
//
// Thumbnails made once a picture a report, not once a match (VELTRANE_BENCH_PICTURE_WIDTH=640,
// 15 cores, load 1-5): HTML of 20 bids 12.17 s -> 4.19 s (384 -> 24 thumbnails), of 80 bids
// 198.8 s -> 60.6 s (6,324 -> 84), the same bytes but for the time of writing. PDF of 10 bids
// 39.2 s (45 parts, all by the browser, A4), of 20 bids 158.6 s (190 parts, all by the browser).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_util.h"
#include "heap_counter.h"
#include "parser/pdf/pdf_file.h"
#include "program_run.h"
#include "service/process_scratch.h"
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

// The product's converter, timing each printer run (a part of a large report). With
// VELTRANE_BENCH_KEEP_PARTS=<folder> the pages printed are copied there for study.
class TimedPdfConverter : public service::ReportPdfConverter {
 public:
  explicit TimedPdfConverter(std::shared_ptr<service::ReportPdfConverter> inner) : inner_(std::move(inner)) {}
  bool IsAvailable() const override { return inner_->IsAvailable(); }
  common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir) override {
    return Timed(htmlPath, [&] { return inner_->ConvertToPdf(htmlPath, outDir); });
  }
  common::Result<std::string> ConvertPartToPdf(const std::string& htmlPath, const std::string& outDir) override {
    return Timed(htmlPath, [&] { return inner_->ConvertPartToPdf(htmlPath, outDir); });
  }
  void EndParts() override { inner_->EndParts(); }
  int PartsAtOnce(std::size_t partBytes) const override {
    at_once = one_at_a_time ? 1 : inner_->PartsAtOnce(partBytes);
    return at_once;
  }
  bool one_at_a_time = false;
  mutable int at_once = 0;  // as last asked by the report
  // The longest run and the runs' total, in seconds, and their count.
  double longest_s = 0, total_s = 0;
  int runs = 0;
  // The parts each printer printed, told by the producer it wrote into the part's PDF.
  int by_browser = 0, by_libreoffice = 0, by_other = 0;

 private:
  template <typename F>
  common::Result<std::string> Timed(const std::string& htmlPath, F&& print) {
    if (const char* keep = std::getenv("VELTRANE_BENCH_KEEP_PARTS"); keep != nullptr && *keep != '\0') {
      std::error_code ec;
      std::filesystem::copy_file(htmlPath, std::filesystem::path(keep) / std::filesystem::path(htmlPath).filename(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto pdf = print();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string producer = pdf ? ProducerOf(*pdf) : "";
    const std::lock_guard lock(mu_);
    longest_s = std::max(longest_s, secs);
    total_s += secs;
    ++runs;
    if (pdf) {
      int& by = producer.find("Skia/PDF") != std::string::npos      ? by_browser
                : producer.find("LibreOffice") != std::string::npos ? by_libreoffice
                                                                    : by_other;
      ++by;
    }
    return pdf;
  }
  static std::string ProducerOf(const std::string& pdf) {
    auto file = parser::pdf::PdfFile::Open(pdf);
    if (!file) return "";
    auto info = (*file)->Info();
    return info ? info->Producer : "";
  }
  std::shared_ptr<service::ReportPdfConverter> inner_;
  std::mutex mu_;
};

void ReportCase(benchmark::State& state, const std::string& format) {
  const int bids = static_cast<int>(state.range(0));
  // VELTRANE_BENCH_PICTURE_WIDTH=<pixels>: the bids' pictures as large as scanned certificates
  // and photographs are (160 unless set).
  const char* width = std::getenv("VELTRANE_BENCH_PICTURE_WIDTH");
  auto run = veltrane::testing::RunProcurement(bids, 100000, width != nullptr && *width != '\0' ? std::atoi(width) : 160);
  if (!run) {
    state.SkipWithError("the comparison did not complete");
    return;
  }
  service::GenerateReportRequest req = veltrane::testing::ProcurementReportRequest(*run, bids);
  req.Format = service::ParseReportFormat(format).value();
  run.reset();
  const veltrane::testing::ScratchDir scratch("report_bench");
  const std::string& dir = scratch.path();
  // With VELTRANE_BENCH_DATA_DIR=<folder> the process's scratch folder lies in that data folder,
  // as the program's does.
  const char* dataDir = std::getenv("VELTRANE_BENCH_DATA_DIR");
  if (dataDir != nullptr && *dataDir != '\0') {
    if (auto claimed = service::ClaimScratchFolder(dataDir, common::SystemEnv()); !claimed) {
      state.SkipWithError(claimed.error().message().c_str());
      return;
    }
  }
  struct Release {
    bool claimed;
    ~Release() {
      if (claimed) service::ReleaseScratchFolder();
    }
  } release{dataDir != nullptr && *dataDir != '\0'};
  auto timed = std::make_shared<TimedPdfConverter>(
      service::NewReportPdfConverter(common::SystemEnv(), std::make_shared<service::DelayedRemover>(common::SystemEnv())));
  auto reports = service::NewReportService(common::SystemEnv(), dir, nullptr, timed);
  // The thumbnails made, beside the picture matches that show them.
  std::atomic<int> thumbnails{0};
  reports->SetThumbnailMaker([&thumbnails](std::string_view bytes, const std::string& format, int maxSide) {
    ++thumbnails;
    return service::reportGenerateThumbnail(bytes, format, maxSide);
  });
  std::size_t pictureMatches = 0;
  for (const auto& r : req.Results) pictureMatches += r.ImageMatches.size();
  if (const char* before = std::getenv("VELTRANE_BENCH_PDF_ONE_AT_A_TIME"); before != nullptr && std::string(before) == "1") {
    timed->one_at_a_time = true;
    reports->SetPdfPartBytes(std::size_t{4} << 20);
  }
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
  // VELTRANE_BENCH_KEEP_REPORT=<file>: the report is copied there, to compare two builds' bytes.
  if (const char* keep = std::getenv("VELTRANE_BENCH_KEEP_REPORT"); keep != nullptr && *keep != '\0') {
    std::error_code ec;
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing, ec);
  }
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
  state.counters["picture_matches"] = static_cast<double>(pictureMatches);
  state.counters["thumbnails_made"] = thumbnails.load();
  state.counters["pairs"] = static_cast<double>(req.Results.size());
  state.counters[format + "_MB"] = mb;
  if (!req.Results.empty()) {
    state.counters[format + "_KB_a_pair"] = static_cast<double>(written.size()) / 1e3 / static_cast<double>(req.Results.size());
  }
  state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  // The largest of the printer's processes that the system counts to the bench: the browser's
  // own. Its renderers, which its zygote reaps, are not among them (0.6 GB for a 1.2 MB page,
  // 2 GB for 4.8 MB, read from /proc while they ran).
  struct rusage children {};
  getrusage(RUSAGE_CHILDREN, &children);
  if (children.ru_maxrss > 0) state.counters["printer_max_rss_MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
  // The CPU of the printers' processes that were reaped (the browsers' own and the zygotes').
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  state.counters["printer_cpu_s"] = seconds(children.ru_utime) + seconds(children.ru_stime);
  if (timed->runs > 0) {
    state.counters["print_runs"] = timed->runs;
    state.counters["print_longest_s"] = timed->longest_s;
    state.counters["print_total_s"] = timed->total_s;
    state.counters["print_at_once"] = timed->at_once;
    state.counters["parts_by_browser"] = timed->by_browser;
    state.counters["parts_by_libreoffice"] = timed->by_libreoffice;
    if (timed->by_other > 0) state.counters["parts_by_other"] = timed->by_other;
  }
  if (format == "pdf") {
    // The first page's size in points: A4 is 595 x 842.
    if (auto file = parser::pdf::PdfFile::Open(path); file && (*file)->PageCount() > 0) {
      const QPDFObjectHandle::Rectangle box = (*file)->pages().front().getMediaBox().getArrayAsRectangle();
      state.counters["page_w_pt"] = box.urx - box.llx;
      state.counters["page_h_pt"] = box.ury - box.lly;
    }
  }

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
BENCHMARK(BM_HtmlReport)->Arg(10)->Arg(20)->Arg(80)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PdfReport(benchmark::State& state) { ReportCase(state, "pdf"); }
// The printed page holds every pair's details: about 0.7 MB at 2 bids, 5.5 MB at 5, 23 MB at 10
// and 98 MB at 20, a thousand pages and more past a few bids; past 2 MB it is printed in parts.
// A part's print takes time in proportion to its size (about 8 s for 2 MB on a quiet machine),
// about half of it the page's load and layout and half the print's layout and drawing; the
// print style (shadows, rounded corners, translucent tender paragraphs) makes no difference.
// Measured on 8 cores shared with other work (load average at the start and the end):
//   10 bids, one part after another: 123 s (load 22), 92.7 s (15 -> 6)
//   10 bids, 4 parts at once:         59.6 s (17 -> 20), 36.5 s (17 -> 15)
//   20 bids, one part after another: 467 s, 23 parts (25 -> 15)
//   20 bids, 4 parts at once:         246 s, 43 parts (18 -> 22), 160 s (5 -> 13)
BENCHMARK(BM_PdfReport)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
