// Times of the conversion family on real LibreOffice and Chromium: a 50-page DOC to DOCX, a
// 50-page DOCX to its preview page, a 100-page HTML page printed to PDF by each engine, and the
// fix-up steps alone on the 50-page export (the part of the preview that is our own work).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/file_util.h"
#include "common/id.h"
#include "document/paragraph.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/html_converter.h"
#include "service/convert/html_fixup.h"
#include "testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using veltrane::service::DelayedRemover;
using veltrane::service::HtmlConverter;

// Builds one set of input files on first use and then times conversions on them, each benchmark
// with an HtmlConverter of its own. GetInputs writes a flat ODF text and an HTML page into a
// scratch directory and has LibreOffice turn the text into the DOC and DOCX that the Word
// benchmarks read. Later benchmarks share these files and the folder, so order matters: the fix-up
// benchmark reads a page that the preview benchmark left behind. The two PDF benchmarks need only
// the HTML page, so they run even when the Word inputs could not be made.
const std::string kLine = "投标人应当按照招标文件的要求编制投标文件，Quality 99.5% within 30 days, item ";

// `ok` speaks for `doc` and `docx` only, which stay empty when either conversion fails; `html100`,
// `text` and `paragraphs` are filled in either way.
struct Inputs {
  std::string dir, doc, docx, html100, text;
  std::vector<veltrane::document::Paragraph> paragraphs;
  bool ok = false;
};

// A flat ODF text of `pages` pages, 20 paragraphs each, every page after the first starting
// with a page break.
std::string Fodt(int pages, std::string& text) {
  std::ostringstream out;
  out << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="PB" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>
)";
  // Lines are numbered through the whole document, so no two are equal: the sixth paragraph of the
  // third page gets 2 * 20 + 5 = 45. The same line goes to `text`, which is appended to and not
  // cleared, so the caller passes an empty string. kLine goes into the XML unescaped and must
  // therefore stay free of & and <.
  for (int p = 0; p < pages; ++p) {
    for (int i = 0; i < 20; ++i) {
      const std::string line = kLine + std::to_string(p * 20 + i);
      out << "<text:p" << (p > 0 && i == 0 ? " text:style-name=\"PB\"" : "") << ">" << line << "</text:p>\n";
      text += line + "\n";
    }
  }
  out << "</office:text></office:body></office:document>\n";
  return out.str();
}

const Inputs& GetInputs() {
  // The lambda runs once, on the first call, and later calls return the same object. Benchmarks
  // call GetInputs before their timed loop, so the LibreOffice runs in here are not measured.
  static const Inputs inputs = [] {
    Inputs in;
    // Static because the paths kept in Inputs point into this directory and are used long after
    // the lambda has returned.
    static const veltrane::testing::ScratchDir scratch("bench_conv");
    in.dir = scratch.path();
    // The converter writes a preview into a project's folder that exists already.
    fs::create_directories(in.dir + "/proj");
    (void)veltrane::common::WriteFile(in.dir + "/fifty.fodt", Fodt(50, in.text));
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body>";
    // Every block ends with a forced page break, so the print has at least 100 pages whatever font
    // or margins an engine picks.
    for (int p = 0; p < 100; ++p) {
      page += "<div style=\"page-break-after: always\"><h2>第 " + std::to_string(p + 1) + " 页</h2>";
      for (int i = 0; i < 20; ++i) page += "<p>" + kLine + std::to_string(i) + "</p>";
      page += "</div>";
    }
    (void)veltrane::common::WriteFile(in.dir + "/report.html", page + "</body></html>");
    in.html100 = in.dir + "/report.html";
    HtmlConverter conv(veltrane::common::SystemEnv(), std::make_shared<DelayedRemover>(veltrane::common::SystemEnv()));
    auto doc = conv.ConvertToFormat(in.dir + "/fifty.fodt", in.dir, "doc:MS Word 97", "fifty.doc");
    auto docx = conv.ConvertToFormat(in.dir + "/fifty.fodt", in.dir, "docx:MS Word 2007 XML", "fifty.docx");
    in.ok = doc && docx;
    if (in.ok) {
      in.doc = *doc;
      in.docx = *docx;
    }
    // The paragraphs are parsed from the very text written into the ODF file, 50 * 20 = 1000
    // lines, so they correspond to the paragraphs of the converted DOCX.
    veltrane::document::Document d;
    d.ID = "doc_bench";
    d.Content = in.text;
    in.paragraphs = veltrane::document::ParagraphParser("\n").ParseParagraphs(d).Paragraphs;
    return in;
  }();
  return inputs;
}

void BM_DocToDocx50Pages(benchmark::State& state) {
  const Inputs& in = GetInputs();
  if (!in.ok) return state.SkipWithError("LibreOffice could not make the inputs");
  HtmlConverter conv(veltrane::common::SystemEnv(), std::make_shared<DelayedRemover>(veltrane::common::SystemEnv()));
  for (auto _ : state) {
    // The previous output is deleted with the clock stopped, so each conversion starts without an
    // h.docx in place. In the first round there is nothing to delete, which fs::remove reports by
    // returning false, not by throwing.
    state.PauseTiming();
    fs::remove(in.dir + "/out/h.docx");
    state.ResumeTiming();
    auto r = conv.ConvertToFormat(in.doc, in.dir + "/out", "docx:MS Word 2007 XML", "h.docx");
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}

void BM_DocxToPreview50Pages(benchmark::State& state) {
  const Inputs& in = GetInputs();
  if (!in.ok) return state.SkipWithError("LibreOffice could not make the inputs");
  HtmlConverter conv(veltrane::common::SystemEnv(), std::make_shared<DelayedRemover>(veltrane::common::SystemEnv()));
  for (auto _ : state) {
    auto r = conv.ConvertToHtml(in.docx, veltrane::common::NewTimeId("doc"), in.dir + "/proj", in.paragraphs);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}

void BM_FixupSteps50Pages(benchmark::State& state) {
  const Inputs& in = GetInputs();
  if (!in.ok) return state.SkipWithError("LibreOffice could not make the inputs");
  std::string raw;
  std::error_code ec;
  // With the error code overload a missing folder yields an empty range instead of an exception,
  // and `raw` stays empty. If there are several pages the last one listed is taken; the order is
  // unspecified, but the preview benchmark makes them all from the same DOCX.
  for (const auto& e : fs::directory_iterator(in.dir + "/proj/html", ec))
    if (e.path().extension() == ".html") raw = e.path().string();
  if (raw.empty()) return state.SkipWithError("run BM_DocxToPreview50Pages first");
  // The converted page was already fixed up; the steps are idempotent enough to time again.
  const std::string page = in.dir + "/fixup.html";
  for (auto _ : state) {
    // Each round starts from the same bytes, whatever the steps wrote to the page in the round
    // before; the copy itself is not timed.
    state.PauseTiming();
    fs::copy_file(raw, page, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    (void)veltrane::service::sanitizeHtml(veltrane::common::SystemEnv(), page);
    (void)veltrane::service::rewriteImagePathsInFile(veltrane::common::SystemEnv(), page, "doc_bench");
    (void)veltrane::service::injectParagraphIds(veltrane::common::SystemEnv(), page, in.paragraphs);
  }
}

void BM_PrintHtml100PagesChromium(benchmark::State& state) {
  const Inputs& in = GetInputs();
  const std::string browser = veltrane::service::detectChromiumPath();
  if (browser.empty()) return state.SkipWithError("no browser found");
  // The browser path goes in as the last argument, while the LibreOffice benchmark below passes
  // its path as the third. Their output folders differ too, so neither engine's PDF replaces the
  // other's.
  HtmlConverter conv(veltrane::common::SystemEnv(), std::make_shared<DelayedRemover>(veltrane::common::SystemEnv()), "", {}, browser);
  for (auto _ : state) {
    auto r = conv.ConvertToPdf(in.html100, in.dir + "/pdf_chromium");
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}

void BM_PrintHtml100PagesLibreOffice(benchmark::State& state) {
  const Inputs& in = GetInputs();
  HtmlConverter conv(veltrane::common::SystemEnv(), std::make_shared<DelayedRemover>(veltrane::common::SystemEnv()), veltrane::service::detectLibreOfficePath(), {}, "");
  if (!conv.IsAvailable()) return state.SkipWithError("no LibreOffice found");
  for (auto _ : state) {
    auto r = conv.ConvertToPdf(in.html100, in.dir + "/pdf_lo");
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}

// Each run is seconds long and starts a fresh LibreOffice profile: three runs give the spread.
BENCHMARK(BM_DocToDocx50Pages)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
// Wall-clock time is reported because the conversion happens in a LibreOffice process, whose CPU
// time the benchmark's own thread does not show.
BENCHMARK(BM_DocxToPreview50Pages)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
// Must stay registered after the preview benchmark, since benchmarks run in registration order by
// default. A filter that selects this one alone finds no page and skips it. Without a fixed count
// the library picks the number of iterations.
BENCHMARK(BM_FixupSteps50Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrintHtml100PagesChromium)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PrintHtml100PagesLibreOffice)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
