// "check run" from files to an HTML report, the way a user runs it: the procurement in samples/,
// then 20 generated bids of some 100,000 characters and a tender document of 40,000
// (testing::MakeProcurementTexts) written as DOCX files with pictures and authors. Every run starts
// from a new data folder; the previews are made when LibreOffice is installed.
//
// The peak memory of "check run --no-report" at 40 bids, printing the result object (JSON) or
// the result table: goal, the JSON run within 1.3 x the table run.
//
// On two cores:
//   taskset -c 0,1 check_run_bench
// The program is VELTRANE_BIN, or "veltrane" in the build folder; VELTRANE_SAMPLES names the
// samples folder when the bench does not run from the build tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/filepath.h"
#include "imagecheck/codec/picture.h"
#include "program_run.h"
#include "service/convert/html_converter.h"
#include "testing/bid_set.h"
#include "testing/docx_builder.h"
#include "testing/pictures.h"
#include "testing/scratch_dir.h"

namespace {

using namespace veltrane;
namespace fp = common::filepath;

constexpr int kBids = 20;
constexpr int kMemoryBids = 40;

const std::string& Scratch() {
  static const veltrane::testing::ScratchDir dir("check_run_bench");
  return dir.path();
}

std::string SamplesDir() {
  if (const char* env = std::getenv("VELTRANE_SAMPLES"); env != nullptr && *env != '\0') return env;
  return fp::Join({bench::BenchDir(), "..", "..", "..", "samples"});
}

std::string Png(std::uint32_t seed) {
  return imagecheck::codec::EncodePng(veltrane::testing::Textured(160, 120, seed)).value();
}

std::string Body(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) body += veltrane::testing::PlainParagraph(p);
  return body;
}

struct Procurement {
  std::string tender;
  std::vector<std::string> bids;
};

// The tender carries a form picture that every bid copies; the two bids of a couple share a
// logo and an author, and each bid has two pictures of its own.
Procurement Generate(int bids) {
  Procurement out;
  const std::string in = fp::Join({Scratch(), "in_" + std::to_string(bids)});
  if (!common::MkdirAll(in, 0755)) std::abort();
  const veltrane::testing::ProcurementTexts texts = veltrane::testing::MakeProcurementTexts(bids);
  out.tender = fp::Join({in, "招标文件.docx"});
  veltrane::testing::WriteDocxPackage(
      out.tender, {Body(texts.tender), {Png(1)}, "<Application>Microsoft Office Word</Application>", "招标人", ""});
  for (int i = 0; i < bids; ++i) {
    const bool colludes = veltrane::testing::ProcurementTexts::Colludes(i);
    const auto seed = static_cast<std::uint32_t>(i);
    veltrane::testing::DocxPackage parts;
    parts.body = Body(texts.bids[static_cast<std::size_t>(i)]);
    parts.media = {Png(1), Png(colludes ? 10 + seed / 2 : 100 + seed), Png(1000 + 2 * seed), Png(1001 + 2 * seed)};
    parts.app = "<Application>Microsoft Office Word</Application><Company>公司" + std::to_string(i) + "</Company>";
    parts.creator = colludes ? "张工" + std::to_string(i / 2) : "作者" + std::to_string(i);
    out.bids.push_back(fp::Join({in, "投标文件" + std::to_string(i) + ".docx"}));
    veltrane::testing::WriteDocxPackage(out.bids.back(), parts);
  }
  return out;
}

const Procurement& Generated() {
  static const Procurement p = Generate(kBids);
  return p;
}

const Procurement& GeneratedForMemory() {
  static const Procurement p = Generate(kMemoryBids);
  return p;
}

const Procurement& Samples() {
  static const Procurement p = [] {
    const std::string dir = SamplesDir();
    Procurement out{fp::Join({dir, "tender.docx"}), {}};
    for (const char* name : {"bid_a.docx", "bid_b.docx", "bid_c.pdf", "bid_d.pdf"})
      out.bids.push_back(fp::Join({dir, name}));
    return out;
  }();
  return p;
}

void BM_CheckRun(benchmark::State& state, const Procurement& (*procurement)()) {
  const Procurement& p = procurement();
  for (const auto& f : p.bids) {
    if (!common::PathExists(f)) {
      state.SkipWithError(("missing " + f).c_str());
      return;
    }
  }
  std::string files;
  for (const auto& f : p.bids) files += (files.empty() ? "" : ",") + f;
  int run = 0;
  double cpu_ms = 0;
  for (auto _ : state) {
    const std::string data = fp::Join({Scratch(), "data_" + std::to_string(run++)});
    const bench::ProgramRun r = bench::RunProgram(
        {"--data-dir", data, "check", "run", "--bidding", p.tender, "--files", files, "--format", "html"});
    if (!r.succeeded) {
      state.SkipWithError(r.started ? "check run failed" : "cannot start the program");
      return;
    }
    cpu_ms += r.cpu_ms;
    state.PauseTiming();
    (void)common::RemoveAll(data);
    state.ResumeTiming();
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu_ms / static_cast<double>(state.iterations()));
  state.counters["previews"] = service::IsLibreOfficeAvailable() ? 1 : 0;
}

// One run per output form; max_rss_MB is the program's peak.
void BM_CheckRunOutputMemory(benchmark::State& state) {
  const bool table = state.range(0) != 0;
  const Procurement& p = GeneratedForMemory();
  std::string files;
  for (const auto& f : p.bids) files += (files.empty() ? "" : ",") + f;
  int run = 0;
  bench::ProgramRun last;
  for (auto _ : state) {
    const std::string data = fp::Join({Scratch(), "memory_" + std::to_string(run++)});
    std::vector<std::string> args{"--data-dir", data};
    if (table) args.insert(args.end(), {"--output", "table"});
    args.insert(args.end(), {"check", "run", "--bidding", p.tender, "--files", files, "--no-report"});
    last = bench::RunProgram(args);
    if (!last.succeeded) {
      state.SkipWithError(last.started ? "check run failed" : "cannot start the program");
      return;
    }
    state.PauseTiming();
    (void)common::RemoveAll(data);
    state.ResumeTiming();
  }
  state.SetLabel(table ? "table" : "json");
  state.counters["max_rss_MB"] = last.max_rss_mb;
  state.counters["child_cpu_ms"] = last.cpu_ms;
}

BENCHMARK(BM_CheckRunOutputMemory)
    ->ArgName("table")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_CAPTURE(BM_CheckRun, samples, Samples)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_CheckRun, generated_20_bids_100k_chars, Generated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
