// The character diff of two long paragraphs, with the heap it takes (its table), and the HTML
// report of 190 made-up pairs. The report of a real 190-pair comparison is in comparison_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "heap_counter.h"
#include "service/compare/char_diff.h"
#include "service/report/report_data.h"
#include "service/report/report_html.h"

namespace {

using veltrane::service::ComparisonResult;

// Chinese text from a fixed generator; `edits` of every hundred characters differ by seed.
std::string Paragraph(int chars, std::uint32_t seed, int edits) {
  // The characters all lie in the range that UTF-8 encodes in three bytes, which the encoding
  // below relies on.
  static const char32_t kPool[] = U"投标人应当按照招标文件要求编制技术方案工程质量安全进度保证措施项目经理部组织机构";
  std::string out;
  // `base` starts the same in every call, so all paragraphs share one underlying text; only
  // `noise` depends on the seed. Both wrap modulo 2^32, which is well defined for unsigned values.
  std::uint32_t base = 12345u, noise = seed * 2654435761u + 1u;
  for (int i = 0; i < chars; ++i) {
    base = base * 1664525u + 1013904223u;
    noise = noise * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly, so they are shifted out. The 1 taken off
    // leaves out the literal's terminating zero.
    char32_t c = kPool[(base >> 8) % (std::size(kPool) - 1)];
    // With `edits` at 5, about 5 in 100 characters are drawn again, so two seeds differ in roughly
    // 10 in 100 places.
    if (static_cast<int>((noise >> 8) % 100) < edits) c = kPool[(noise >> 16) % (std::size(kPool) - 1)];
    // U+6295 becomes E6 8A 95. The fourth byte, zero, ends the string for the append.
    char buf[4] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F)), 0};
    out += buf;
  }
  return out;
}

void BM_DiffOfTwoLongParagraphs(benchmark::State& state) {
  const std::string left = Paragraph(5000, 1, 5), right = Paragraph(5000, 2, 5);
  std::int64_t peak = 0;
  std::size_t html = 0;
  for (auto _ : state) {
    const std::int64_t base = veltrane::bench::ResetPeak();
    auto both = veltrane::service::renderDiffHighlightBoth(left, right);
    // Heap above the level at the start of the iteration; the largest of all iterations is kept.
    peak = std::max(peak, veltrane::bench::g_peak.load() - base);
    html = both.left.size() + both.right.size();
    benchmark::DoNotOptimize(both);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["html_KB"] = static_cast<double>(html) / 1024.0;
}
BENCHMARK(BM_DiffOfTwoLongParagraphs)->Unit(benchmark::kMillisecond);

// 20 documents, every pair (190), each with 30 duplicated paragraphs of 300 characters.
void BM_HtmlReportOf190Pairs(benchmark::State& state) {
  veltrane::service::GenerateReportRequest req;
  req.IncludeTextDetails = true;
  for (int i = 0; i < 20; ++i) {
    for (int j = i + 1; j < 20; ++j) {
      ComparisonResult r;
      r.LeftDocID = "doc_" + std::to_string(i);
      r.RightDocID = "doc_" + std::to_string(j);
      r.LeftDocName = r.LeftDocID + ".docx";
      r.RightDocName = r.RightDocID + ".docx";
      // Since i * 20 is a multiple of 10, only j counts: j = 1 gives 0.36, j = 19 gives 0.84.
      r.Similarity = 0.3 + 0.6 * ((i * 20 + j) % 10) / 10.0;
      for (int k = 0; k < 30; ++k) {
        veltrane::check::TextMatchBlock b;
        // The seed depends on the document and the paragraph number alone, so document 2's
        // paragraph 5 (seed 2005) reads the same in each pair it belongs to.
        b.LeftText = Paragraph(300, static_cast<std::uint32_t>(i * 1000 + k), 5);
        b.RightText = Paragraph(300, static_cast<std::uint32_t>(j * 1000 + k), 5);
        b.Similarity = 0.9;
        b.MatchWords = 280;
        r.ParagraphMatches.push_back(b);
      }
      req.Results.push_back(std::move(r));
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Preparing the data and rendering it are both timed; building the request above is not.
    auto data = veltrane::service::prepareReportData(req, {}, veltrane::common::SystemClock());
    auto html = veltrane::service::renderReportHTML(data);
    bytes = html ? html->size() : 0;
    benchmark::DoNotOptimize(html);
  }
  state.counters["html_MB"] = static_cast<double>(bytes) / 1e6;
}
// Fixed at two iterations, so the library doesn't choose the count itself.
BENCHMARK(BM_HtmlReportOf190Pairs)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
