// The desktop face over the real runtime, called through the registry as the window calls it:
//   GetComparisonResults of a finished comparison of 40 bids with a tender (780 pairs) and of
//   50 bids (1,225 pairs): the first call, the repeated ones, the answer's size, and one
//   encoding of the table that nothing keeps (goals: under 2 MB and 1 s at 780 pairs)
//   GetImageMatches of one page of 20 matches (goal under 50 ms), for small and large pictures
//   20 DOCX files through LoadTenderDocuments, against the document service alone, with and
//   without a shell listening to the progress events (goal: within 10 %), and the events' rate
//   50 DOCX files with previews through LoadTenderDocuments against the command line's
//   `document load-tender` of the same files (goal: within 1.2 times)
// Previews are off elsewhere: LibreOffice's time would hide what is measured.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/app.h"
#include "app/app_methods.h"
#include "app/json_decode.h"
#include "app/method_registry.h"
#include "app/result_table.h"
#include "program_run.h"
#include "imagecheck/codec/picture.h"
#include "service/convert/html_converter.h"
#include "testing/bid_set.h"
#include "testing/docx_builder.h"
#include "testing/wired_runtime.h"

namespace {

using namespace veltrane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using app::Json;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A window that only counts what it is sent: per event name, with the time of each progress event.
class CountingShell : public app::Shell {
 public:
  common::Status Run(const app::WindowOptions&, app::Bridge&, app::FallbackHandler) override { return {}; }
  void Emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mu_);
    if (name == "document:import:progress") {
      times_.push_back(Clock::now());
      Json j = Json::parse(payload);
      ++per_file_[j.value("fileIndex", -1)];
    }
  }
  std::expected<std::vector<std::string>, std::string> OpenFiles(const app::OpenDialogOptions&) override { return {}; }
  std::expected<std::string, std::string> SelectFolder(std::string_view) override { return std::string(); }
  void WindowMinimise() override {}
  void WindowMaximise() override {}
  void WindowUnmaximise() override {}
  void WindowToggleMaximise() override {}
  bool WindowIsMaximised() override { return false; }
  void Quit() override {}
  common::Status OpenWithSystem(const std::string&) override { return {}; }

  void Reset() {
    std::lock_guard lock(mu_);
    times_.clear();
    per_file_.clear();
  }
  std::size_t Events() const {
    std::lock_guard lock(mu_);
    return times_.size();
  }
  int MaxPerFile() const {
    std::lock_guard lock(mu_);
    int m = 0;
    for (const auto& [file, n] : per_file_) m = std::max(m, n);
    return m;
  }
  // The most events seen in any one second.
  int PeakPerSecond() const {
    std::lock_guard lock(mu_);
    int peak = 0;
    std::size_t lo = 0;
    for (std::size_t hi = 0; hi < times_.size(); ++hi) {
      while (times_[hi] - times_[lo] >= std::chrono::seconds(1)) ++lo;
      peak = std::max(peak, static_cast<int>(hi - lo + 1));
    }
    return peak;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Clock::time_point> times_;
  std::map<int, int> per_file_;
};

// One data folder, runtime, App and registry for the whole program; the runtime is wired as
// the desktop face's tests wire it.
struct Face {
  veltrane::testing::WiredRuntime runtime{service::RuntimeKind::kDesktop, "face_bench"};
  fs::path root = runtime.root();
  std::unique_ptr<app::App> app;
  app::MethodRegistry registry;
  CountingShell shell;

  Face() {
    fs::create_directories(root / "exe");
    fs::create_directories(root / "in");
    if (!runtime.Open()) std::abort();
    runtime->docService->SetHtmlConverter(std::make_shared<service::HtmlConverter>(runtime->env(), runtime->removals, ""));
    app = app::NewApp(runtime->env(), runtime->projectService, runtime->docService, runtime->checkService, runtime->reportService,
                      runtime->biddingFilterService, runtime->dataDir(), (root / "exe").string(),
                      runtime->imageCrypto);
    app::RegisterAppMethods(registry, *app);
    registry.Startup(shell);
  }
  ~Face() {
    registry.Shutdown();
    runtime.Close();
  }

  Json Call(std::string_view method, const Json& args) {
    auto got = registry.Call(method, args.dump());
    if (!got) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(method.size()), method.data(), got.error().c_str());
      std::abort();
    }
    return Json::parse(*got);
  }
  std::string OpenNewProject(const std::string& name) {
    const std::string id = Call("CreateProject", Json::array({name, ""})).value("id", "");
    Call("OpenProject", Json::array({id}));
    return id;
  }
  // Runs a comparison to its end; the task identifier.
  std::string Compare(const Json& config) {
    const std::string task = Call("StartComparison", Json::array({config}));
    for (;;) {
      const std::string status = Call("GetComparisonStatus", Json::array({task}))["status"];
      if (status == "completed") return task;
      if (status == "failed" || status == "cancelled") std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

Face& TheFace() {
  static Face face;
  return face;
}

std::string Picture(int side, int seed) {
  const int w = side;
  const int h = side * 3 / 4;
  auto pic = imagecheck::codec::NewPicture(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = pic.At(x, y);
      const int cell = 8 + seed % 13;
      p[0] = static_cast<std::uint8_t>((x * (seed + 3) / 7 + y) % 256);
      p[1] = static_cast<std::uint8_t>(((x / cell + y / cell + seed) % 2) * 200 + 20);
      p[2] = static_cast<std::uint8_t>((y * seed / 5) % 256);
      p[3] = 255;
    }
  }
  return imagecheck::codec::EncodePng(pic).value();
}

// A finished comparison of `bids` bids of `chars` characters, with the procurement's tender
// document when `tender`; made once per shape.
struct Compared {
  std::string task;
  double import_ms = 0;
  double compare_ms = 0;
};

const Compared& CompareOnce(int bids, int chars, bool tender) {
  static std::map<std::tuple<int, int, bool>, Compared> done;
  const auto key = std::make_tuple(bids, chars, tender);
  if (auto it = done.find(key); it != done.end()) return it->second;
  Face& f = TheFace();
  const std::string name = fmt::format("results_{}_{}_{}", bids, chars, tender ? "tender" : "plain");
  f.OpenNewProject(name);
  const auto texts = veltrane::testing::MakeProcurementTexts(bids, chars);
  auto write = [&](const std::string& file, const std::vector<std::string>& paragraphs) {
    const fs::path p = f.root / "in" / (name + "_" + file);
    std::ofstream out(p, std::ios::binary);
    for (const auto& para : paragraphs) out << para << "\n";
    return p.string();
  };
  Json paths = Json::array();
  for (std::size_t i = 0; i < texts.bids.size(); ++i) {
    paths.push_back(write(fmt::format("bid_{}.txt", i), texts.bids[i]));
  }
  Compared c;
  auto t = Clock::now();
  if (tender) f.Call("LoadBiddingDocument", Json::array({write("tender.txt", texts.tender)}));
  f.Call("LoadTenderDocuments", Json::array({paths}));
  c.import_ms = MsSince(t);
  t = Clock::now();
  c.task = f.Compare({{"mode", "N:N"}, {"wordThreshold", 20}, {"enableBiddingFilter", tender}});
  c.compare_ms = MsSince(t);
  return done.emplace(key, c).first->second;
}

// The result table's answer: the first call after the comparison, the repeated ones (the
// measured time), its size, and one encoding of the table that nothing keeps.
void BM_GetComparisonResults(benchmark::State& state) {
  Face& f = TheFace();
  const Compared& c =
      CompareOnce(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  const Json args = Json::array({c.task});
  // A large answer is not parsed here: its parse alone would take several times its size.
  const auto cold = Clock::now();
  (void)f.registry.Call("GetComparisonResults", args.dump());
  const double first_ms = MsSince(cold);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto got = f.registry.Call("GetComparisonResults", args.dump());
    if (!got) state.SkipWithError(got.error().c_str());
    bytes = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  auto results = f.runtime->checkService->GetResults(c.task, 0);
  std::size_t pairs = 0;
  std::size_t blocks = 0;
  if (results) {
    pairs = results->Results.size();
    for (const auto& r : results->Results) blocks += r->TextMatches.size();
  }
  const auto encode = Clock::now();
  std::string table;
  if (results) app::EncodeResultTable(table, *results);
  state.counters["encode_once_ms"] = MsSince(encode);
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["text_matches"] = static_cast<double>(blocks);
  state.counters["result_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["first_call_ms"] = first_ms;
  state.counters["setup_import_s"] = c.import_ms / 1000;
  state.counters["setup_compare_s"] = c.compare_ms / 1000;
}
// 40 bids of 100,000 characters with a tender (780 pairs), then 50 bids of 20,000 (1,225 pairs).
BENCHMARK(BM_GetComparisonResults)
    ->ArgNames({"bids", "chars", "tender"})
    ->Args({40, 100000, 1})
    ->Args({50, 20000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// Two bids sharing 24 pictures of `side` pixels wide; one page of 20 image matches.
void BM_GetImageMatchesPage(benchmark::State& state) {
  Face& f = TheFace();
  const int side = static_cast<int>(state.range(0));
  f.OpenNewProject("images_" + std::to_string(side));
  veltrane::testing::DocxPackage parts;
  for (int i = 0; i < 24; ++i) {
    parts.body += veltrane::testing::PlainParagraph("第" + std::to_string(i) + "张图片：资质证书与现场照片。");
    parts.media.push_back(Picture(side, i + 1));
  }
  Json paths = Json::array();
  for (const char* name : {"a", "b"}) {
    const fs::path p = f.root / "in" / (std::string(name) + "_" + std::to_string(side) + ".docx");
    veltrane::testing::WriteDocxPackage(p.string(), parts);
    paths.push_back(p.string());
  }
  f.Call("LoadTenderDocuments", Json::array({paths}));
  const std::string task = f.Compare({{"mode", "N:N"}, {"enableImageCheck", true}});
  const Json args = Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"page", 1}, {"pageSize", 20}}});
  std::size_t bytes = 0;
  int matches = 0;
  int total = 0;
  for (auto _ : state) {
    auto got = f.registry.Call("GetImageMatches", args.dump());
    if (!got) {
      state.SkipWithError(got.error().c_str());
      break;
    }
    bytes = got->size();
    benchmark::DoNotOptimize(got);
  }
  const Json page = f.Call("GetImageMatches", args);
  matches = static_cast<int>(page["imageMatches"].size());
  total = page.value("total", 0);
  if (matches < 20) state.SkipWithError("fewer than 20 image matches");
  state.counters["matches_on_page"] = matches;
  state.counters["matches_total"] = total;
  state.counters["page_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_GetImageMatchesPage)->Arg(320)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// About 10 pages of bid text and two pictures.
void WriteBidDocx(const std::string& path, int seed) {
  veltrane::testing::BidGenerator gen(static_cast<std::uint64_t>(seed));
  veltrane::testing::DocxPackage parts;
  for (int chars = 0; chars < 15000;) {
    const std::string p = gen.Paragraph();
    chars += static_cast<int>(common::RuneCount(p));
    parts.body += veltrane::testing::PlainParagraph(p);
  }
  parts.media = {Picture(320, seed), Picture(320, seed + 100)};
  veltrane::testing::WriteDocxPackage(path, parts);
}

// Each iteration imports the 20 files three ways, each into a project of its own: through the
// document service alone, through the face with no shell listening, and with one listening.
void BM_Import20ProgressEvents(benchmark::State& state) {
  Face& f = TheFace();
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back((f.root / "in" / ("import_" + std::to_string(i) + ".docx")).string());
    WriteBidDocx(files.back(), 300 + i);
  }
  std::vector<double> alone, quiet, listening;
  std::size_t events = 0;
  int per_file = 0;
  int peak = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    {
      const std::string project = f.OpenNewProject("alone_" + std::to_string(round));
      const auto t = Clock::now();
      for (const auto& path : files) {
        auto doc = f.runtime->docService->ImportDocument({project, path, document::kDocTypeTender});
        if (!doc || !f.runtime->docService->WaitForParseComplete(doc->ID, std::chrono::minutes(5))) {
          state.SkipWithError("an import through the service failed");
          return;
        }
      }
      alone.push_back(MsSince(t));
    }
    for (const bool listen : {false, true}) {
      f.OpenNewProject((listen ? "listening_" : "quiet_") + std::to_string(round));
      f.shell.Reset();
      if (listen) {
        f.app->events->Open(&f.shell);
      } else {
        f.app->events->Close();
      }
      const auto t = Clock::now();
      const Json rows = f.Call("LoadTenderDocuments", Json::array({files}));
      (listen ? listening : quiet).push_back(MsSince(t));
      if (rows.size() != files.size()) state.SkipWithError("an import through the face failed");
      if (listen) {
        events = f.shell.Events();
        per_file = f.shell.MaxPerFile();
        peak = f.shell.PeakPerSecond();
      }
    }
  }
  f.app->events->Open(&f.shell);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  const double a = median(alone), q = median(quiet), l = median(listening);
  state.counters["service_alone_s"] = a / 1000;
  state.counters["face_quiet_s"] = q / 1000;
  state.counters["face_listening_s"] = l / 1000;
  state.counters["listening_vs_alone_pct"] = a > 0 ? (l - a) / a * 100 : 0;
  state.counters["listening_vs_quiet_pct"] = q > 0 ? (l - q) / q * 100 : 0;
  state.counters["events"] = static_cast<double>(events);
  state.counters["events_per_s"] = l > 0 ? static_cast<double>(events) / (l / 1000) : 0;
  state.counters["events_peak_per_s"] = peak;
  state.counters["events_max_per_file"] = per_file;
  state.counters["goal_pct"] = 10;
}
BENCHMARK(BM_Import20ProgressEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 50 DOCX bids with their previews (LibreOffice), the same files both ways in one run: the
// window's LoadTenderDocuments with a shell listening to its events, then the command line's
// `document load-tender` in a data folder of its own, each into a new project (goal: the window
// within 1.2 times the command line).
void BM_Import50WindowAgainstCommandLine(benchmark::State& state) {
  const std::string soffice = service::detectLibreOfficePath();
  if (soffice.empty()) {
    state.SkipWithError("LibreOffice is not installed");
    return;
  }
  Face& f = TheFace();
  std::vector<std::string> files;
  std::string joined;
  for (int i = 0; i < 50; ++i) {
    files.push_back((f.root / "in" / ("bid50_" + std::to_string(i) + ".docx")).string());
    WriteBidDocx(files.back(), 700 + i);
    joined += (i ? "," : "") + files.back();
  }
  f.runtime->docService->SetHtmlConverter(
      std::make_shared<service::HtmlConverter>(f.runtime->env(), f.runtime->removals, soffice));
  f.app->events->Open(&f.shell);
  double window_ms = 0, cli_ms = 0, cli_cpu_ms = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    f.OpenNewProject("window50_" + std::to_string(round));
    auto t = Clock::now();
    const Json rows = f.Call("LoadTenderDocuments", Json::array({files}));
    window_ms = MsSince(t);
    if (rows.size() != files.size()) state.SkipWithError("an import through the window failed");

    const std::string data = (f.root / ("cli_data_" + std::to_string(round))).string();
    const std::string created = (f.root / ("cli_project_" + std::to_string(round) + ".json")).string();
    if (!veltrane::bench::RunProgram({"--data-dir", data, "project", "create", "--name", "cli50"}, created).succeeded) {
      state.SkipWithError("the command line could not create a project");
      return;
    }
    std::ifstream in(created);
    const std::string project = Json::parse(in).value("id", "");
    t = Clock::now();
    const auto run = veltrane::bench::RunProgram(
        {"--data-dir", data, "document", "load-tender", "--project", project, "--paths", joined});
    cli_ms = MsSince(t);
    cli_cpu_ms = run.cpu_ms;
    if (!run.succeeded) state.SkipWithError("the command line's import failed");
  }
  f.runtime->docService->SetHtmlConverter(std::make_shared<service::HtmlConverter>(f.runtime->env(), f.runtime->removals, ""));
  state.counters["window_s"] = window_ms / 1000;
  state.counters["command_line_s"] = cli_ms / 1000;
  state.counters["command_line_cpu_s"] = cli_cpu_ms / 1000;
  state.counters["window_vs_command_line"] = cli_ms > 0 ? window_ms / cli_ms : 0;
  state.counters["goal_ratio"] = 1.2;
}
BENCHMARK(BM_Import50WindowAgainstCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
