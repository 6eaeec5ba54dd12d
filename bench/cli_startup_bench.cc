// Whole runs of the command-line program, from process start to exit: "project list" on a data
// folder of 100 projects and 2,000 documents (filled once through the stores), and "--help",
// which starts nothing. The program is VELTRANE_BIN, or "veltrane" in the build folder;
// VELTRANE_BENCH_DATA names a data folder to fill once and keep between runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/id.h"
#include "document/project.h"
#include "program_run.h"
#include "service/project/project_service.h"
#include "storage/open_sequence.h"
#include "testing/scratch_dir.h"

namespace {

using namespace veltrane;

constexpr int kProjects = 100;
constexpr int kDocumentsPerProject = 20;
constexpr std::size_t kTextBytes = 4 * 1024;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "cli_startup_bench: %s\n", what.c_str());
  std::exit(1);
}

// A data folder whose key ring and database the program opens as its own.
const std::string& FilledDataDir() {
  static const std::string dir = [] {
    std::string data;
    if (const char* kept = std::getenv("VELTRANE_BENCH_DATA"); kept != nullptr && *kept != '\0') {
      data = kept;
      if (common::PathExists(common::filepath::Join({data, "keyring.bin"}))) return data;
    } else {
      static const veltrane::testing::ScratchDir scratch("cli_bench");
      data = scratch / "data";
    }
    if (!common::MkdirAll(data, 0755)) Die("cannot make the data folder");
    auto opened = storage::OpenStorage(data, common::RuntimeKind::kCommandLine, common::SystemClock());
    if (!opened) Die(opened.error().message());
    const std::string text(kTextBytes, 'x');
    for (int p = 0; p < kProjects; ++p) {
      document::Project project =
          document::NewProject(service::NewProjectID(), "项目 " + std::to_string(p), "基准测试", common::SystemClock().Now());
      if (auto s = opened->projects->Save(project); !s) Die(s.error().message());
      for (int d = 0; d < kDocumentsPerProject; ++d) {
        document::Document doc;
        doc.ID = common::NewTimeId("doc");
        doc.Name = "投标文件" + std::to_string(d) + ".docx";
        doc.Path = "/tmp/" + doc.Name;
        doc.Type = d == 0 ? document::kDocTypeBidding : document::kDocTypeTender;
        doc.Format = "docx";
        doc.Size = static_cast<std::int64_t>(text.size());
        doc.Content = text;
        doc.Status = document::kParseStatusDone;
        doc.Metadata.WordCount = static_cast<std::int64_t>(text.size());
        if (auto s = opened->documents->Save(doc, project.ID); !s) Die(s.error().message());
      }
    }
    (void)opened->db->Close();
    return data;
  }();
  return dir;
}

void RunProgram(benchmark::State& state, const std::vector<std::string>& args) {
  double child_cpu_ms = 0;
  for (auto _ : state) {
    const bench::ProgramRun run = bench::RunProgram(args);
    if (!run.succeeded) {
      state.SkipWithError(run.started ? "the program failed" : "cannot start the program");
      return;
    }
    child_cpu_ms += run.cpu_ms;
  }
  // The wall time includes waiting for a processor on a busy machine; this is the program's own
  // work.
  state.counters["child_cpu_ms"] =
      benchmark::Counter(child_cpu_ms / static_cast<double>(state.iterations()));
}

void BM_ProjectList100Projects2000Documents(benchmark::State& state) {
  RunProgram(state, {"--data-dir", FilledDataDir(), "project", "list"});
}
BENCHMARK(BM_ProjectList100Projects2000Documents)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void BM_Help(benchmark::State& state) { RunProgram(state, {"--help"}); }
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace
