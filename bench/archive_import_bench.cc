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

namespace {

namespace fp = veltrane::common::filepath;

constexpr int kBidders = 20;
constexpr int kFilesPerBidder = 5;

std::string g_dir;
std::string g_archive;

const char* kSentence =
    "投标人应按照招标文件的要求编制投标文件，Project schedule 2024 第3阶段完成设备安装与调试，"
    "质量保证期为24个月。";

void AddEntry(zip_t* za, const std::string& name, const std::string& data) {
  void* copy = std::malloc(data.size() + 1);
  std::memcpy(copy, data.data(), data.size());
  zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
  if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) std::abort();
}

// One bidder's file: its own numbering keeps the texts of different files apart.
std::string MakeDocx(int bidder, int file) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int i = 0; i < 1750; ++i) {
    xml +=
        "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:spacing w:line=\"360\" "
        "w:lineRule=\"auto\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t>";
    xml += std::to_string(bidder) + "-" + std::to_string(file) + "-" + std::to_string(i) + ". " +
           kSentence;
    xml += "</w:t></w:r></w:p>";
  }
  xml += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  std::string path = fp::Join({g_dir, "one.docx"});
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) std::abort();
  AddEntry(za, "[Content_Types].xml",
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
           "Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
           "Extension=\"xml\" ContentType=\"application/xml\"/><Override "
           "PartName=\"/word/document.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  AddEntry(za, "_rels/.rels",
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
           "Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  AddEntry(za, "word/document.xml", xml);
  AddEntry(za, "word/_rels/document.xml.rels",
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
  AddEntry(za, "docProps/app.xml",
           "<Properties "
           "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
           "<Pages>100</Pages><Application>Microsoft Office Word</Application></Properties>");
  std::string picture(20000, '\0');
  for (std::size_t k = 0; k < picture.size(); ++k) {
    picture[k] = static_cast<char>((k * 2654435761u) >> 13);
  }
  for (int i = 0; i < 5; ++i) {
    picture[0] = static_cast<char>(bidder * 31 + file * 7 + i);
    AddEntry(za, "word/media/image" + std::to_string(i + 1) + ".png", picture);
  }
  if (zip_close(za) != 0) std::abort();
  return veltrane::common::ReadFile(path).value();
}

void MakeArchive() {
  int err = 0;
  zip_t* za = zip_open(g_archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) std::abort();
  for (int b = 0; b < kBidders; ++b) {
    for (int f = 0; f < kFilesPerBidder; ++f) {
      std::string name = "投标人" + std::to_string(b + 1) + "/文件" + std::to_string(f + 1) + ".docx";
      AddEntry(za, name, MakeDocx(b, f));
    }
  }
  if (zip_close(za) != 0) std::abort();
}

void BM_ArchiveImport(benchmark::State& state) {
  std::int64_t documents = 0;
  for (auto _ : state) {
    auto processor = veltrane::parser::NewArchiveProcessor(g_dir, {true, true, 0, 0});
    auto result = processor.Process(g_archive);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    documents = result->SuccessCount;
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
  char tmpl[] = "/tmp/veltrane_archive_bench_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  g_dir = tmpl;
  g_archive = fp::Join({g_dir, "bids.zip"});
  MakeArchive();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)veltrane::common::RemoveAll(g_dir);
  return 0;
}
