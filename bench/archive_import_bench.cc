// Import of a bidders' archive through ArchiveProcessor: 20 bidders with five DOCX files of
// about 100 pages each (1,750 paragraphs and five pictures per file), unpacked, detected and
// read with pictures and properties, as the import service asks for them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_util.h"
#include "common/filepath.h"
#include "parser/archive/archive_processor.h"
#include "testing/docx_builder.h"
#include "testing/scratch_dir.h"

namespace {

namespace fp = veltrane::common::filepath;

// Together they make 100 documents in the archive.
constexpr int kBidders = 20;
constexpr int kFilesPerBidder = 5;

// Both paths are set in main before MakeArchive runs, since MakeDocx and the benchmark read them.
std::string g_dir;
std::string g_archive;

const char* kSentence =
    "投标人应按照招标文件的要求编制投标文件，Project schedule 2024 第3阶段完成设备安装与调试，"
    "质量保证期为24个月。";

// One bidder's file: its own numbering keeps the texts of different files apart.
std::string MakeDocx(int bidder, int file) {
  veltrane::testing::DocxPackage parts;
  for (int i = 0; i < 1750; ++i) {
    parts.body +=
        "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:spacing w:line=\"360\" "
        "w:lineRule=\"auto\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t>";
    parts.body += std::to_string(bidder) + "-" + std::to_string(file) + "-" + std::to_string(i) + ". " + kSentence;
    parts.body += "</w:t></w:r></w:p>";
  }
  parts.app = "<Pages>100</Pages><Application>Microsoft Office Word</Application>";
  std::string picture(20000, '\0');
  for (std::size_t k = 0; k < picture.size(); ++k) {
    // Only the low eight bits of the shifted product are kept, a fixed pattern that is the same on
    // every run.
    picture[k] = static_cast<char>((k * 2654435761u) >> 13);
  }
  for (int i = 0; i < 5; ++i) {
    // The first byte sets the five pictures of a file apart. Across files it can repeat: bidder 0,
    // file 4, picture 3 gives 31, and so does bidder 1, file 0, picture 0.
    picture[0] = static_cast<char>(bidder * 31 + file * 7 + i);
    parts.media.push_back(picture);
  }
  // Every file passes through this one path, so its bytes must be read back before the next call
  // overwrites it.
  const std::string path = fp::Join({g_dir, "one.docx"});
  veltrane::testing::WriteDocxPackage(path, parts);
  return veltrane::common::ReadFile(path).value();
}

void MakeArchive() {
  int err = 0;
  zip_t* za = zip_open(g_archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) std::abort();
  for (int b = 0; b < kBidders; ++b) {
    for (int f = 0; f < kFilesPerBidder; ++f) {
      std::string name = "投标人" + std::to_string(b + 1) + "/文件" + std::to_string(f + 1) + ".docx";
      veltrane::testing::AddZipEntry(za, name, MakeDocx(b, f));
    }
  }
  // libzip writes the archive when it is closed, so a failure to write shows up only here.
  if (zip_close(za) != 0) std::abort();
}

void BM_ArchiveImport(benchmark::State& state) {
  std::int64_t documents = 0;
  for (auto _ : state) {
    // A new processor is made for each iteration, and its construction is part of the measured
    // time.
    auto processor = veltrane::parser::NewArchiveProcessor(g_dir, {true, true, 0, 0}, veltrane::common::SystemClock());
    auto result = processor.Process(g_archive);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    documents = result->SuccessCount;
    // Removing unpacked files is kept off the clock, so the result covers the import alone.
    state.PauseTiming();
    if (!result->Bidders.empty()) {
      (void)veltrane::common::RemoveAll(result->Bidders.front().SourcePath);
    }
    state.ResumeTiming();
  }
  state.counters["documents"] = static_cast<double>(documents);
}
BENCHMARK(BM_ArchiveImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const veltrane::testing::ScratchDir scratch("archive_bench");
  g_dir = scratch.path();
  g_archive = fp::Join({g_dir, "bids.zip"});
  // The archive is built before the arguments are parsed, so its cost is in no result, but a run
  // whose filter selects nothing still pays for it.
  MakeArchive();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
