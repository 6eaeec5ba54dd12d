// The same text read from different formats must compare alike. Measures, through the real
// readers and the default text engine:
//  - a DOCX against its own LibreOffice PDF print (several generated bids);
//  - Debian's Chinese manuals (packages debian-reference-zh-cn and maint-guide-zh-cn ship each
//    as PDF and as a plain-text twin): our PDF text against the TXT, beside pdftotext's text of
//    the same PDF against the TXT. "ratio" is ours over pdftotext's.
//  - the generated procurement filed as DOCX, as PDF and mixed: the lowest copying pair's
//    similarity, the highest clean pair's, and the margin between them.
// Skips what it cannot find (LibreOffice, the packages, pdftotext) with a message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/commands.h"
#include "testing/filed_procurement.h"
#include "testing/printed_docx.h"
#include "testing/scratch_dir.h"

namespace {

namespace t = veltrane::testing;

void DocxAgainstItsPdf(benchmark::State& state) {
  const auto seed = static_cast<std::uint64_t>(state.range(0));
  const t::ScratchDir dir("printed");
  const auto files = t::WritePrintedDocx(dir.path(), seed);
  if (!files) {
    state.SkipWithError("LibreOffice is not installed or did not print the DOCX");
    return;
  }
  const auto docx = t::ReadForComparison(files->docx);
  const auto pdf = t::ReadForComparison(files->pdf);
  if (!docx || !pdf) {
    state.SkipWithError("a reader failed");
    return;
  }
  double sim = 0;
  for (auto _ : state) sim = t::TextSimilarity(*docx, *pdf);
  state.counters["similarity"] = sim;
  std::printf("DOCX against its PDF print, seed %llu: %.4f\n", static_cast<unsigned long long>(seed), sim);
}
BENCHMARK(DocxAgainstItsPdf)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Manual {
  const char* name;
  const char* pdf;
  const char* txt_gz;
};
constexpr Manual kManuals[] = {
    {"debian-reference", "/usr/share/debian-reference/debian-reference.zh-cn.pdf",
     "/usr/share/debian-reference/debian-reference.zh-cn.txt.gz"},
    {"maint-guide", "/usr/share/doc/maint-guide-zh-cn/maint-guide.zh-cn.pdf",
     "/usr/share/doc/maint-guide-zh-cn/maint-guide.zh-cn.txt.gz"},
};

void ManualPdfAgainstTxt(benchmark::State& state) {
  const Manual& m = kManuals[state.range(0)];
  if (!std::filesystem::exists(m.pdf) || !std::filesystem::exists(m.txt_gz)) {
    state.SkipWithError("install debian-reference-zh-cn and maint-guide-zh-cn to measure the manuals");
    return;
  }
  if (!t::HaveCommand("pdftotext") || !t::HaveCommand("gzip")) {
    state.SkipWithError("pdftotext (poppler-utils) and gzip are needed");
    return;
  }
  const t::ScratchDir dir("manual");
  const std::string txt = dir.File("manual.txt");
  const std::string reference = dir.File("pdftotext.txt");
  int status = -1;
  t::RunCommand("gzip -dc '" + std::string(m.txt_gz) + "' > '" + txt + "'", &status);
  t::RunCommand("pdftotext -enc UTF-8 '" + std::string(m.pdf) + "' '" + reference + "'", &status);
  const auto ours = t::ReadForComparison(m.pdf);
  const auto theirs = t::ReadForComparison(reference);
  const auto twin = t::ReadForComparison(txt);
  if (!ours || !theirs || !twin) {
    state.SkipWithError("a reader failed");
    return;
  }
  double own = 0;
  double poppler = 0;
  for (auto _ : state) {
    own = t::TextSimilarity(*ours, *twin);
    poppler = t::TextSimilarity(*theirs, *twin);
  }
  state.counters["ours"] = own;
  state.counters["pdftotext"] = poppler;
  state.counters["ratio"] = poppler > 0 ? own / poppler : 0;
  std::printf("%s PDF against TXT: ours %.4f, pdftotext %.4f, ratio %.4f\n", m.name, own, poppler,
              poppler > 0 ? own / poppler : 0);
}
BENCHMARK(ManualPdfAgainstTxt)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

void FiledProcurementMargin(benchmark::State& state) {
  const auto forms = static_cast<t::BidForms>(state.range(0));
  const char* name = forms == t::BidForms::kDocx ? "docx" : forms == t::BidForms::kPdf ? "pdf" : "mixed";
  const t::ScratchDir dir("procurement");
  const auto set = t::WriteFiledProcurement(dir.path(), forms);
  if (!set) {
    state.SkipWithError("LibreOffice is not installed or did not convert the bids");
    return;
  }
  std::optional<t::ProcurementRun> run;
  for (auto _ : state) run = t::RunFiledProcurement(*set);
  if (!run) {
    state.SkipWithError("the comparison did not complete");
    return;
  }
  auto bid = [&](const std::string& id) {
    for (const t::FiledBid& b : set->bids) {
      if (b.id == id) return b;
    }
    return t::FiledBid{};
  };
  double lowest_copying = 1, highest_clean = 0;
  for (const auto& r : run->results) {
    const t::FiledBid l = bid(r.LeftDocID), rr = bid(r.RightDocID);
    if (l.bidder == rr.bidder) continue;
    if (t::FiledProcurement::Copying(l, rr)) {
      lowest_copying = std::min(lowest_copying, r.Similarity);
    } else {
      highest_clean = std::max(highest_clean, r.Similarity);
    }
  }
  state.counters["lowest_copying"] = lowest_copying;
  state.counters["highest_clean"] = highest_clean;
  state.counters["margin"] = lowest_copying - highest_clean;
  std::printf("procurement %s: lowest copying %.4f, highest clean %.4f, margin %.4f\n", name, lowest_copying,
              highest_clean, lowest_copying - highest_clean);
}
BENCHMARK(FiledProcurementMargin)
    ->Arg(static_cast<int>(t::BidForms::kDocx))
    ->Arg(static_cast<int>(t::BidForms::kPdf))
    ->Arg(static_cast<int>(t::BidForms::kMixed))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
