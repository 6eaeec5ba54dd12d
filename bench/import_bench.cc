// Importing documents through the whole service: 20 DOCX files of about 100 pages with
// pictures into one project (previews off, then on through LibreOffice), and one such file from
// submission to "done" without its preview.
//   import_bench            all three (the preview run needs LibreOffice and takes minutes)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/task_scheduler.h"
#include "imagecheck/codec/picture.h"
#include "imagecheck/image_check_engine.h"
#include "service/background_jobs.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/html_converter.h"
#include "service/import/document_service.h"
#include "service/project/project_service.h"
#include "storage/crypto.h"
#include "storage/db.h"
#include "storage/stores.h"
#include "testing/docx_builder.h"
#include "testing/scratch_dir.h"

namespace {

using namespace veltrane;
namespace fs = std::filesystem;

// Generates DOCX bids, sets up a database, project, scheduler and document service around them,
// and times imports from submission until parsing is reported complete. All of this lives in one
// World, built by the first benchmark that asks for it and shared by the rest, so documents are
// imported into the same project throughout. Because the service is shared as well, each benchmark
// first sets the HtmlConverter it needs; otherwise it would run with the one its predecessor left.
const char* kSentence =
    "投标人应按照招标文件的要求编制投标文件，Project schedule 2024 第3阶段完成设备安装与调试，质量保证期为24个月。";

// Draws two wrapping gradients and a checkerboard of 16-pixel squares, all shifted by the seed.
// For seed 1 the first channel at x = 100 is (300 + 17) % 256 = 61.
std::string Picture(int seed) {
  auto pic = imagecheck::codec::NewPicture(320, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      auto* p = pic.At(x, y);
      p[0] = static_cast<std::uint8_t>((x * 3 + seed * 17) % 256);
      p[1] = static_cast<std::uint8_t>((y * 2 + x * seed) % 256);
      p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16 + seed) % 2) * 255);
      p[3] = 255;
    }
  return imagecheck::codec::EncodePng(pic).value();
}

// About 100 pages: 1,750 paragraphs of some 100 characters, and 10 pictures.
void MakeDocx(const std::string& path, int seed) {
  veltrane::testing::DocxPackage parts;
  for (int i = 0; i < 1750; ++i) {
    parts.body += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:ind w:firstLineChars=\"200\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"24\"/>"
                  "</w:rPr><w:t>";
    // The file's seed and the paragraph number come first, as in "3-17. ", so no paragraph is
    // repeated within a file or between files.
    parts.body += std::to_string(seed) + "-" + std::to_string(i) + ". " + kSentence;
    parts.body += "</w:t></w:r></w:p>";
  }
  // File seeds 1 to 20 give picture seeds 10 to 209 without overlap. The first channel at x = 0 is
  // seed * 17 % 256, which differs for all of them, so no two pictures in the whole set are
  // identical.
  for (int i = 0; i < 10; ++i) parts.media.push_back(Picture(seed * 10 + i));
  veltrane::testing::WriteDocxPackage(path, parts);
}

// One data folder, project, scheduler and service for the whole program.
struct World {
  veltrane::testing::ScratchDir scratch{"import_bench"};  // first made, last removed
  std::string dir = scratch.path();
  std::vector<std::string> files;
  storage::DBPtr db;
  std::shared_ptr<storage::DocumentStore> docs;
  std::shared_ptr<core::TaskScheduler> scheduler;
  std::shared_ptr<service::BackgroundJobs> jobs = std::make_shared<service::BackgroundJobs>();
  std::shared_ptr<service::DelayedRemover> removals = std::make_shared<service::DelayedRemover>(common::SystemEnv());
  std::unique_ptr<service::DocumentService> service;
  std::string project;

  // Setup runs in order of need: files, database and schema, project, running scheduler, then the
  // service that is handed them. The ProjectService is needed only to create the project and is
  // dropped afterwards; just the project's ID is kept.
  World() {
    for (int i = 0; i < 20; ++i) {
      files.push_back(dir + "/in/bid_" + std::to_string(i) + ".docx");
      fs::create_directories(dir + "/in");
      MakeDocx(files.back(), i + 1);
    }
    fs::create_directories(dir + "/data");
    db = storage::NewDB(dir + "/data/veltrane.db", std::string(64, 'c')).value();
    if (!db->InitSchema()) std::abort();
    docs = storage::NewDocumentStore(db, common::SystemClock());
    service::ProjectService projects(storage::NewProjectStore(db, common::SystemClock()), docs, dir + "/data", jobs,
                                     common::SystemEnv());
    project = projects.CreateProject({"bench", ""}).value().ID;
    scheduler = core::NewTaskScheduler(4, 8, {}, common::SystemClock());
    if (!scheduler->Start()) std::abort();
    service = std::make_unique<service::DocumentService>(
        std::make_shared<parser::Detector>(), docs, scheduler, dir + "/data", jobs,
        storage::InitImageCrypto("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), common::SystemEnv());
    service->SetImageCheckEngine(std::make_shared<imagecheck::ImageCheckEngine>(
        imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig())));
  }
  // The body runs before any member is destroyed, so the scheduler is stopped and the jobs and
  // removals are drained while the store, database and scratch directory still exist.
  ~World() {
    (void)scheduler->Stop();
    jobs->Drain();
    removals->Drain();
  }

  // Imports the files and waits until every one is "done".
  bool ImportAll(const std::vector<std::string>& paths) {
    // All files are submitted before the first wait, so their imports can overlap. The first
    // failed submission or wait returns false at once without waiting for the remaining files. The
    // ten minutes apply to each wait, not to the whole batch.
    std::vector<std::string> ids;
    for (const auto& p : paths) {
      auto r = service->ImportDocument({project, p, document::kDocTypeTender});
      if (!r) return false;
      ids.push_back(r->ID);
    }
    for (const auto& id : ids)
      if (!service->WaitForParseComplete(id, std::chrono::minutes(10))) return false;
    return true;
  }
};

// Built on the first call, which the benchmarks make before their timed loop, so generating the 20
// files is not measured. Destroyed at program exit.
World& TheWorld() {
  static World world;
  return world;
}

void BM_Import20(benchmark::State& state, bool previews) {
  World& w = TheWorld();
  if (previews) {
    const std::string soffice = service::detectLibreOfficePath();
    if (soffice.empty()) {
      state.SkipWithError("LibreOffice is not installed");
      return;
    }
    w.service->SetHtmlConverter(std::make_shared<service::HtmlConverter>(common::SystemEnv(), w.removals, soffice));
  } else {
    w.service->SetHtmlConverter(std::make_shared<service::HtmlConverter>(common::SystemEnv(), w.removals, ""));
  }
  for (auto _ : state) {
    if (!w.ImportAll(w.files)) state.SkipWithError("an import failed");
  }
  state.counters["files"] = static_cast<double>(w.files.size());
}

// Imports the first generated file by itself, so the time is that of a single document with no
// others submitted beside it.
void BM_OneDocxToDone(benchmark::State& state) {
  World& w = TheWorld();
  w.service->SetHtmlConverter(std::make_shared<service::HtmlConverter>(common::SystemEnv(), w.removals, ""));
  for (auto _ : state) {
    if (!w.ImportAll({w.files.front()})) state.SkipWithError("the import failed");
  }
}

// Wall-clock time is used because the benchmark's thread mostly waits for the import to complete,
// and its CPU time would leave out work done on other threads. The fixed count also limits how far
// the shared project grows: 3 * 20 imports here, 10 in the next benchmark and 20 in the last.
BENCHMARK_CAPTURE(BM_Import20, docx_100_pages_x20_no_preview, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_OneDocxToDone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_Import20, docx_100_pages_x20_with_preview, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
