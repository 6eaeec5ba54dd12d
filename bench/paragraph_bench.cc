// Paragraph splitting of a text of about 1,000 pages (1.5 million characters).
#include <benchmark/benchmark.h>

#include "document/paragraph.h"

namespace {

using veltrane::document::Document;
using veltrane::document::Page;
using veltrane::document::ParagraphParser;

// Each sentence is 94 bytes, so the first one gets a single line break (94 % 3 is 1) and brings
// the page to 95 bytes. The next ends at 189, divisible by 3, and is followed by a blank line; so
// is the rest of the page.
Document ThousandPages() {
  Document doc;
  doc.ID = "doc_bench";
  const std::string line = "投标人应当按照招标文件的要求编制投标文件，Quality 99.5% 交付期30日。";
  for (int page = 1; page <= 1000; ++page) {
    Page p;
    p.PageNo = page;
    while (p.Content.size() < 4400) {  // about 1,500 characters a page
      p.Content += line;
      p.Content += (p.Content.size() % 3 == 0) ? "\n\n" : "\n";
    }
    doc.Pages.push_back(std::move(p));
  }
  return doc;
}

void BM_ParseParagraphs(benchmark::State& state) {
  const Document doc = ThousandPages();
  const std::size_t bytes = doc.GetTextContent().size();
  const ParagraphParser parser("\n");
  for (auto _ : state) {
    auto paras = parser.ParseParagraphs(doc);
    benchmark::DoNotOptimize(paras);
  }
  // Throughput is counted in bytes of the document's text, measured once before timing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // This extra parse runs after the timed loop, so it costs the measurement nothing.
  state.counters["chars"] = static_cast<double>(parser.ParseParagraphs(doc).TotalChars);
}
BENCHMARK(BM_ParseParagraphs)->Unit(benchmark::kMillisecond);

}  // namespace
