// Text extraction of 200-page Chinese and Latin PDFs (written by LibreOffice from our own
// text) against pdftotext on the same files, and property stripping of a 20 MB DOCX.
// Prints the ratio ours / pdftotext at the end.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "parser/pdf/pdf_parser.h"
#include "parser/strip/strip.h"
#include "testing/scratch_dir.h"

namespace {

using veltrane::parser::ParseOptions;
using veltrane::parser::PDFParser;

constexpr int kLines = 12500;  // about 200 pages in LibreOffice's default page layout

// The paths stay empty and ok stays false when LibreOffice fails, so check ok before using any of
// them.
struct Files {
  std::string dir;
  std::string chinese_pdf, latin_pdf, docx;
  bool ok = false;
};

std::string Lines(const std::vector<std::string>& sentences) {
  std::string s;
  for (int i = 0; i < kLines; ++i) s += sentences[static_cast<std::size_t>(i) % sentences.size()] + "\n";
  return s;
}

void WriteBigDocx(const std::string& path) {
  std::string body = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  while (body.size() < (4u << 20)) {
    body += "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:r><w:t>投标文件正文 Bid body text</w:t></w:r></w:p>";
  }
  body += "</w:body></w:document>";
  std::string media(20u << 20, '\0');
  // A fixed seed gives the same bytes on each run. Random bytes hardly compress, so the archive
  // stays near 20 MB.
  std::mt19937 rng(7);
  for (char& c : media) c = static_cast<char>(rng());
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels", "<Relationships/>"},
      {"docProps/core.xml", "<cp:coreProperties><dc:creator>Zhang San</dc:creator></cp:coreProperties>"},
      {"docProps/app.xml", "<Properties><Company>Acme</Company></Properties>"},
      {"word/document.xml", body},
      {"word/settings.xml", "<w:settings><w:rsids><w:rsid w:val=\"00A1B2C3\"/></w:rsids></w:settings>"},
      {"word/media/image1.png", media},
  };
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : parts) {
    // The last argument, 0, leaves the buffer with the caller. libzip reads it when the archive is
    // closed, so `parts` must stay alive and unchanged until then.
    zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0), 0);
  }
  zip_close(za);
}

// Builds the files on the first call and hands back the same object afterwards, also after a
// failure, so LibreOffice is started only once.
Files& Fixture() {
  static Files f = [] {
    Files f;
    // Static, so that the folder outlives this lambda and is there for all later calls.
    static const veltrane::testing::ScratchDir scratch("pdf_bench");
    f.dir = scratch.path();
    (void)veltrane::common::WriteFile(f.dir + "/chinese.txt",
                                      Lines({"第一章 总则：本项目采用公开招标方式，投标人应当具备相应资质。",
                                             "第二章 技术要求：设备应满足国家标准，质保期不少于三年。",
                                             "投标报价应包含运输、安装、调试及培训等全部费用（人民币）。",
                                             "评标委员会依据评分细则对各投标文件进行综合评审并推荐中标候选人。"}));
    (void)veltrane::common::WriteFile(
        f.dir + "/latin.txt",
        Lines({"Section 1. The bidder shall submit the offer before the closing date.",
               "Section 2. Equipment must comply with the national standards listed below.",
               "Prices include delivery, installation, testing and training (EUR 12,500.00).",
               "The evaluation committee scores each bid and recommends the winning bidder."}));
    // A profile inside the scratch folder keeps the user's settings, or an office already running,
    // from affecting the conversion.
    const std::string cmd = "cd '" + f.dir + "' && soffice -env:UserInstallation=file://" + f.dir +
                            "/profile --headless --convert-to pdf chinese.txt latin.txt >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return f;
    f.chinese_pdf = f.dir + "/chinese.pdf";
    f.latin_pdf = f.dir + "/latin.pdf";
    f.docx = f.dir + "/big.docx";
    WriteBigDocx(f.docx);
    // A zero exit status alone isn't taken as success: both PDFs have to exist.
    f.ok = veltrane::common::PathExists(f.chinese_pdf) && veltrane::common::PathExists(f.latin_pdf);
    return f;
  }();
  return f;
}

// Builds a new parser for each call, so nothing it holds carries over from one run to the next.
void OursText(const std::string& path) {
  auto text = PDFParser(ParseOptions{}, veltrane::common::SystemClock()).ExtractRawText(path);
  benchmark::DoNotOptimize(text);
}

void OursParse(const std::string& path) {
  auto doc = PDFParser(ParseOptions{true, true, 0, 0}, veltrane::common::SystemClock()).Parse(path);
  benchmark::DoNotOptimize(doc);
}

// The time includes starting a shell and the pdftotext process, which our in-process calls don't
// have.
void Pdftotext(const std::string& path) {
  const std::string cmd = "pdftotext '" + path + "' /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "pdftotext failed on %s\n", path.c_str());
}

void StripDocx() {
  const Files& f = Fixture();
  // Writes to another path, so each run starts from the same unstripped file.
  auto res = veltrane::parser::strip::StripFile(f.docx, f.dir + "/out/big.docx",
                                                veltrane::parser::strip::DefaultStripOptions());
  if (!res) std::fprintf(stderr, "strip failed: %s\n", res.error().message().c_str());
}

// The check before the loop also builds the fixtures, so LibreOffice's run is not timed as part of
// the first case.
void Run(benchmark::State& state, const std::function<void()>& fn) {
  if (!Fixture().ok) {
    state.SkipWithError("LibreOffice could not write the fixtures");
    return;
  }
  for (auto _ : state) fn();
}

// The lambdas ask for the fixture only when they run; registering the cases at program start
// writes no files.
BENCHMARK_CAPTURE(Run, chinese_ours_text, [] { OursText(Fixture().chinese_pdf); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, chinese_ours_parse, [] { OursParse(Fixture().chinese_pdf); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, chinese_pdftotext, [] { Pdftotext(Fixture().chinese_pdf); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, latin_ours_text, [] { OursText(Fixture().latin_pdf); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, latin_ours_parse, [] { OursParse(Fixture().latin_pdf); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, latin_pdftotext, [] { Pdftotext(Fixture().latin_pdf); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, strip_docx_20mb, [] { StripDocx(); })->Unit(benchmark::kMillisecond);

// Median wall time of `runs` calls, in seconds.
double Median(const std::function<void()>& fn, int runs = 7) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  // The middle of the sorted times: index 3 of 7, or index 1 of 3. One slow run therefore doesn't
  // move the result. `runs` must be at least 1.
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The ratio needs both times side by side, so they are measured again here instead of being
  // taken from the benchmark output.
  Files& f = Fixture();
  // No LibreOffice means there is nothing to compare, which is not treated as a failure.
  if (!f.ok) return 0;
  for (const auto& [name, path] : {std::pair{"chinese", f.chinese_pdf}, std::pair{"latin", f.latin_pdf}}) {
    auto pages = PDFParser(ParseOptions{}, veltrane::common::SystemClock()).GetPageCount(path);
    const double ours = Median([&] { OursText(path); });
    const double theirs = Median([&] { Pdftotext(path); });
    // A ratio below 1 means ours is faster: 40 ms against 50 ms gives 0.80. A page count that
    // can't be read shows as -1.
    std::printf("%s (%lld pages): ours %.1f ms, pdftotext %.1f ms, ratio ours/pdftotext %.2f\n", name,
                pages ? static_cast<long long>(*pages) : -1LL, ours * 1e3, theirs * 1e3, ours / theirs);
  }
  const double strip = Median(StripDocx, 3);
  std::printf("strip %.1f MB docx: %.1f ms\n", static_cast<double>(std::filesystem::file_size(f.docx)) / (1 << 20),
              strip * 1e3);
  std::error_code ec;
  // The overload with an error code doesn't throw if the folder can't be removed.
  std::filesystem::remove_all(f.dir, ec);
  return 0;
}
