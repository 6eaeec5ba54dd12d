// Reading speed and peak memory of the DOCX, XLSX and TXT readers on generated files, plus the
// DOCX time of python-docx on the same file for comparison.
//   parser_bench                 run the benchmarks, then the memory and python-docx figures
//   parser_bench --peak <kind> <path>   (internal) read one file and print the peak RSS growth
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "parser/docx_parser.h"
#include "parser/txt_parser.h"
#include "parser/xlsx_parser.h"
#include "testing/docx_builder.h"
#include "testing/scratch_dir.h"

namespace {

using veltrane::parser::DocxParser;
using veltrane::parser::TxtParser;
using veltrane::parser::XLSXParser;

// main fills in the paths before anything is registered or run; the benchmark functions read them
// when they execute.
std::string g_dir;
std::string g_docx, g_xlsx, g_txt, g_txt_utf8;
// Text size of the last parse, kept outside the loop so that it can be reported as a counter once
// the loop ends.
std::size_t g_docx_text = 0, g_xlsx_text = 0;

const char* kSentence =
    "投标人应按照招标文件的要求编制投标文件，Project schedule 2024 第3阶段完成设备安装与调试，"
    "质量保证期为24个月。";

using veltrane::testing::AddZipEntry;

// About 1,000 pages: 17,500 paragraphs of some 100 characters in runs as word processors write
// them, with rsid attributes and run properties, and 50 pictures; python-docx opens it too.
void MakeDocx(const std::string& path) {
  veltrane::testing::DocxPackage parts;
  for (int i = 0; i < 17500; ++i) {
    parts.body +=
        "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:spacing w:line=\"360\" "
        "w:lineRule=\"auto\"/><w:ind w:firstLineChars=\"200\"/></w:pPr><w:r><w:rPr><w:rFonts "
        "w:hint=\"eastAsia\" "
        "w:ascii=\"宋体\"/><w:sz w:val=\"24\"/></w:rPr><w:t>";
    // The leading number makes each paragraph's text distinct, so the document is not one
    // paragraph repeated.
    parts.body += std::to_string(i) + ". " + kSentence;
    // The second run starts with a space, which xml:space="preserve" keeps, and holds an entity
    // the reader has to decode. The number after it goes up by one every 15 paragraphs: paragraph
    // 44 gives 2, paragraph 45 gives 3.
    parts.body += "</w:t></w:r><w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\"> 第" +
                  std::to_string(i / 15) + "页 &amp; more</w:t></w:r></w:p>";
  }
  parts.app = "<Pages>1000</Pages><Application>Microsoft Office Word</Application>";
  // Bytes that change with their position instead of a run of zeros, which deflate would shrink to
  // almost nothing.
  std::string picture(20000, '\0');
  for (std::size_t k = 0; k < picture.size(); ++k)
    picture[k] = static_cast<char>((k * 2654435761u) >> 13);
  for (int i = 0; i < 50; ++i) {
    // The first byte is the picture's index, 0 to 49, so no two pictures have the same content.
    picture[0] = static_cast<char>(i);
    parts.media.push_back(picture);
  }
  veltrane::testing::WriteDocxPackage(path, parts);
}

// 100,000 rows of five cells: two shared strings, two numbers and a date.
void MakeXlsx(const std::string& path) {
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // Indexes 0 to 999. The rows take their index modulo 1000, so a cell can't point past the end of
  // this table.
  for (int i = 0; i < 1000; ++i) sst += "<si><t>设备名称" + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= 100000; ++r) {
    std::string n = std::to_string(r);
    // Row 1001 holds string 1 (1001 % 1000), string 7 (7007 % 1000), 13013.5, 31 (1001 % 97) and
    // the date. The factor 7 makes the two string columns differ in most rows.
    sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 1000) +
             "</v></c><c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string((r * 7) % 1000) +
             "</v></c><c r=\"C" + n + "\"><v>" + std::to_string(r * 13) + ".5</v></c><c r=\"D" + n +
             "\"><v>" + std::to_string(r % 97) + "</v></c><c r=\"E" + n +
             "\" t=\"d\"><v>2024-03-05</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  AddZipEntry(za, "xl/workbook.xml",
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
           "relationships\"><sheets><sheet "
           "name=\"报价\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  AddZipEntry(za, "xl/_rels/workbook.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" "
           "Target=\"worksheets/sheet1.xml\"/></Relationships>");
  AddZipEntry(za, "xl/sharedStrings.xml", sst);
  AddZipEntry(za, "xl/worksheets/sheet1.xml", sheet);
  // libzip writes the archive only when it is closed, so this is where a failed write shows up.
  // Stopping here keeps the benchmarks from running on a missing workbook.
  if (zip_close(za) != 0) std::abort();
}

// 20 MB of text in lines of the sample sentence, in GBK or in UTF-8.
void MakeText(const std::string& path, const char* charset) {
  std::string line = std::string(kSentence) + "\n";
  // UTF-16 never needs more units than the UTF-8 text has bytes, so twice the byte count leaves
  // ample room.
  std::vector<UChar> u16(line.size() * 2);
  int32_t n16 = 0;
  // One error code goes through the whole chain. ICU functions return at once when it already
  // holds a failure, so the single check after the last call covers the conversion to UTF-16, the
  // opening of the converter and the encoding.
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(u16.data(), static_cast<int32_t>(u16.size()), &n16, line.data(),
                static_cast<int32_t>(line.size()), &err);
  UConverter* conv = ucnv_open(charset, &err);
  std::string encoded(line.size() * 2, '\0');
  int32_t nb =
      ucnv_fromUChars(conv, encoded.data(), static_cast<int32_t>(encoded.size()), u16.data(), n16, &err);
  ucnv_close(conv);
  if (U_FAILURE(err)) std::abort();
  // Cuts the buffer to the bytes really written. Without it the zero padding would be repeated
  // with each copy of the line.
  encoded.resize(static_cast<std::size_t>(nb));
  std::string all;
  // Room for 20 MiB up front. The loop stops at the first whole line that reaches that size, so no
  // character is cut in half at the end.
  all.reserve(20u << 20);
  while (all.size() < (20u << 20)) all += encoded;
  veltrane::common::WriteFile(path, all).value();
}

void BM_Docx(benchmark::State& state) {
  // The parser is built once, outside the loop, so only Parse is timed.
  DocxParser p = veltrane::parser::NewDocxParser({true, true, 0, 0}, veltrane::common::SystemClock());
  for (auto _ : state) {
    auto doc = p.Parse(g_docx);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    g_docx_text = doc->Content.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["text_bytes"] = static_cast<double>(g_docx_text);
}

void BM_Xlsx(benchmark::State& state) {
  XLSXParser p(veltrane::common::SystemClock());
  for (auto _ : state) {
    auto doc = p.Parse(g_xlsx);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    g_xlsx_text = doc->Content.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["text_bytes"] = static_cast<double>(g_xlsx_text);
}

// Shared by the GBK and the UTF-8 case; only the path differs, so the gap between their times is
// the cost of the encoding.
void BM_Txt(benchmark::State& state, const std::string& path) {
  TxtParser p = veltrane::parser::NewTxtParser({false, true, 0, 0}, veltrane::common::SystemClock());
  std::size_t text = 0;
  for (auto _ : state) {
    auto doc = p.Parse(path);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    text = doc->Content.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["text_bytes"] = static_cast<double>(text);
  // The rate is counted in bytes of the file on disk, not of the decoded text. Chinese characters
  // take two bytes in GBK and three in UTF-8, so compare the two cases by text_bytes and time
  // rather than by this rate alone.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

// On Linux ru_maxrss is in KiB. It is a high-water mark for the whole process and doesn't fall
// when memory is freed, which is why each peak is measured in a process of its own.
long MaxRssKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Child mode: read one file and print how far the peak resident size grew, in bytes.
int PeakMode(const std::string& kind, const std::string& path) {
  // Taken before the parser exists, so that the program's own start-up size is left out of the
  // growth.
  long before = MaxRssKiB();
  std::size_t text = 0;
  if (kind == "docx") {
    text = veltrane::parser::NewDocxParser({true, true, 0, 0}, veltrane::common::SystemClock()).Parse(path).value().Content.size();
  } else if (kind == "xlsx") {
    text = XLSXParser(veltrane::common::SystemClock()).Parse(path).value().Content.size();
  } else {
    // Anything other than "docx" and "xlsx" is read as plain text.
    text = veltrane::parser::NewTxtParser({}, veltrane::common::SystemClock()).Parse(path).value().Content.size();
  }
  // Growth in bytes, then the text size. PrintPeak scans exactly these two numbers, so both
  // formats have to change together.
  std::printf("%ld %zu\n", (MaxRssKiB() - before) * 1024, text);
  return 0;
}

// Runs this same program again in child mode and turns its two numbers into a ratio of peak growth
// to text size.
void PrintPeak(const char* self, const char* kind, const std::string& path) {
  // The single quotes keep a path with spaces in one argument.
  std::string cmd = std::string("'") + self + "' --peak " + kind + " '" + path + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  long peak = 0;
  std::size_t text = 0;
  // Both numbers must arrive. A child that dies while parsing prints nothing, and the line then
  // says so instead of showing a ratio.
  if (f == nullptr || std::fscanf(f, "%ld %zu", &peak, &text) != 2) {
    std::printf("%-5s peak memory: could not measure\n", kind);
  } else {
    // A growth of 30,000,000 bytes for 5,000,000 bytes of text prints as 30.0 MB for 5.0 MB: 6.0x.
    std::printf("%-5s peak memory growth %.1f MB for %.1f MB of text: %.1fx (target < 10x)\n", kind,
                peak / 1e6, static_cast<double>(text) / 1e6,
                static_cast<double>(peak) / static_cast<double>(text));
  }
  if (f != nullptr) ::pclose(f);
}

// Our time is the mean of three parses in this process; python-docx is timed once, by its own
// clock inside the interpreter.
void ComparePythonDocx() {
  auto start = std::chrono::steady_clock::now();
  int runs = 3;
  for (int i = 0; i < runs; ++i)
    (void)veltrane::parser::NewDocxParser({true, true, 0, 0}, veltrane::common::SystemClock()).Parse(g_docx).value();
  double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  // The path goes through the environment, never through the shell's command text.
  ::setenv("VELTRANE_BENCH_DOCX", g_docx.c_str(), 1);
  // Debian's interpreter, where python3-docx is installed, even when another python3 comes first.
  ::setenv("VELTRANE_BENCH_PYTHON",
           ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3", 1);
  // The shell expands the interpreter's name inside the double quotes. The Python text is
  // double-quoted as well, so it uses only single quotes and has no dollar sign. Its clock starts
  // after the imports, which leaves the interpreter's start and the loading of the module out of
  // the comparison.
  FILE* f = ::popen(
      "\"$VELTRANE_BENCH_PYTHON\" -c \"import os,time,docx\n"
      "t=time.perf_counter()\n"
      "d=docx.Document(os.environ['VELTRANE_BENCH_DOCX'])\n"
      "n=sum(len(p.text) for p in d.paragraphs)\n"
      "print(time.perf_counter()-t, n)\"",
      "r");
  double theirs = 0;
  long chars = 0;
  // When the interpreter or the docx module is missing nothing reaches standard output, the scan
  // fails and the hint is printed.
  if (f == nullptr || std::fscanf(f, "%lf %ld", &theirs, &chars) != 2) {
    std::printf("python-docx: not available (apt-get install python3-docx)\n");
  } else {
    // With ours at 0.25 s and python-docx at 3 s the factor is 12.0x.
    std::printf(
        "docx: ours %.3f s, python-docx %.3f s (%ld characters): %.1fx faster (goal >= 10x)\n",
        ours, theirs, chars, theirs / ours);
  }
  if (f != nullptr) ::pclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: a child that went on would build all the fixtures itself, and their memory
  // would hide the parser's peak.
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return PeakMode(argv[2], argv[3]);
  // Lives until main returns, because the benchmarks, the child processes and the Python
  // comparison all read files in it.
  const veltrane::testing::ScratchDir scratch("parser_bench");
  g_dir = scratch.path();
  g_docx = g_dir + "/big.docx";
  g_xlsx = g_dir + "/big.xlsx";
  g_txt = g_dir + "/big.txt";
  g_txt_utf8 = g_dir + "/big-utf8.txt";
  MakeDocx(g_docx);
  MakeXlsx(g_xlsx);
  MakeText(g_txt, "GBK");
  MakeText(g_txt_utf8, "UTF-8");

  benchmark::RegisterBenchmark("docx_1000_pages", BM_Docx)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("xlsx_100000_rows", BM_Xlsx)->Unit(benchmark::kMillisecond);
  // The lambda captures nothing and reads the global path when the benchmark runs.
  benchmark::RegisterBenchmark("txt_20MB_gbk", [](benchmark::State& s) { BM_Txt(s, g_txt); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("txt_20MB_utf8", [](benchmark::State& s) { BM_Txt(s, g_txt_utf8); })
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // These come after the benchmarks, and each starts a new process, so memory the benchmarks used
  // doesn't count towards the peaks.
  PrintPeak(argv[0], "docx", g_docx);
  PrintPeak(argv[0], "xlsx", g_xlsx);
  PrintPeak(argv[0], "txt", g_txt);
  ComparePythonDocx();
  return 0;
}
