/*
 * Produces one generated bid as a DOCX and as the PDF LibreOffice prints from it, so that two
 * files of the same content can be read back and scored for text similarity. The seed decides both
 * the text and the file names. Reading and scoring are separate steps and also accept documents
 * from elsewhere.
 */
#include "testing/printed_docx.h"

#include <filesystem>

#include "check/text_check_engine.h"
#include "parser/docx_parser.h"
#include "parser/pdf/pdf_parser.h"
#include "parser/txt_parser.h"
#include "service/convert/html_converter.h"
#include "testing/bid_set.h"
#include "testing/commands.h"
#include "testing/docx_builder.h"
#include "testing/zip_builder.h"

namespace veltrane::testing {
namespace {

// Latin words and figures as they sit in Chinese bids, typed with blanks around them.
constexpr const char* kLatin[] = {
    " Debian 12 ",  " TCP/IP ",     " 3 ",        " ISO 9001 ",  " 100 Mbps ", " Oracle 19c ",
    " 2024 ",       " CPU ",        " 64 GB ",    " RAID 5 ",    " HTTPS ",    " 7x24 ",
    " GB/T 22239 ", " Windows ",    " 10 ",       " UPS ",       " IPv6 ",     " SLA ",
};

// A generated paragraph with a Latin word or figure after every few of its pieces.
std::string MixedParagraph(BidGenerator& gen) {
  // Works on decoded characters so that a piece never ends inside one.
  const std::u32string prose = common::DecodeUtf8(gen.Paragraph());
  std::string out;
  for (std::size_t at = 0; at < prose.size();) {
    // Pieces run from 6 to 19 characters, the last one possibly shorter. No Latin word follows the
    // last piece, so the paragraph ends in prose.
    const std::size_t take = std::min<std::size_t>(prose.size() - at, 6 + static_cast<std::size_t>(gen.Below(14)));
    out += common::EncodeUtf8(prose.substr(at, take));
    at += take;
    if (at < prose.size()) out += kLatin[gen.Below(static_cast<int>(std::size(kLatin)))];
  }
  return out;
}

std::string Body(std::uint64_t seed) {
  BidGenerator gen(seed);
  std::string body;
  for (int section = 1; section <= 4; ++section) {
    // Headings take entries 1 to 4 of the list, so they are the same for every seed; only
    // paragraphs and table figures vary.
    body += PlainParagraph("第" + std::to_string(section) + "章 技术方案" + kLatin[section]);
    for (int p = 0; p < 9; ++p) body += PlainParagraph(MixedParagraph(gen));
  }
  std::vector<std::vector<std::string>> rows = {{"序号", "设备名称", "型号规格", "数量", "单价（元）"}};
  for (int r = 1; r <= 6; ++r) {
    rows.push_back({std::to_string(r), "服务器" + std::to_string(r), "PowerEdge R" + std::to_string(700 + 10 * r),
                    std::to_string(1 + gen.Below(9)) + " 台", std::to_string(10000 + gen.Below(90000)) + ".00"});
  }
  body += PlainParagraph("设备清单如下：");
  // One width for each of the five columns.
  body += WordTable(rows, {800, 2200, 2600, 1200, 1800});
  for (int p = 0; p < 6; ++p) body += PlainParagraph(MixedParagraph(gen));
  return body;
}

}  // namespace

std::optional<PrintedDocx> WritePrintedDocx(const std::string& dir, std::uint64_t seed) {
  const std::string office = service::detectLibreOfficePath();
  // Checked before anything is written, so a machine without LibreOffice gets no stray files.
  if (office.empty()) return std::nullopt;
  const std::string name = "bid" + std::to_string(seed);
  PrintedDocx out{dir + "/" + name + ".docx", dir + "/" + name + ".pdf"};
  WriteZip(out.docx, DocxWithRunningText(Body(seed), "某市政务云平台建设项目投标文件"));
  int status = -1;
  // LibreOffice writes to the current directory, hence the `cd`. A profile under `dir` keeps the
  // run apart from an office already open, whose lock could stop it. The profile is given as a
  // file URL, so `dir` must be absolute.
  RunCommand("cd '" + dir + "' && '" + office + "' -env:UserInstallation=file://" + dir +
                 "/profile --headless --convert-to pdf '" + name + ".docx' >/dev/null 2>&1",
             &status);
  // Success is judged by the PDF being there; the exit status is not consulted.
  if (!std::filesystem::exists(out.pdf)) return std::nullopt;
  return out;
}

std::optional<document::Document> ReadForComparison(const std::string& path) {
  const parser::ParseOptions opts{false, true, 0, 0};
  // Any ending other than .pdf or .docx is read as plain text.
  common::Result<document::Document> doc = path.ends_with(".pdf")    ? parser::PDFParser(opts, common::SystemClock()).Parse(path)
                                           : path.ends_with(".docx") ? parser::NewDocxParser(opts, common::SystemClock()).Parse(path)
                                                                     : parser::TxtParser(opts, common::SystemClock()).Parse(path);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

double TextSimilarity(const document::Document& left, const document::Document& right) {
  // Each call builds a fresh engine with the default settings, so no result depends on an earlier
  // comparison.
  return check::NewTextCheckEngine(check::DefaultTextCheckConfig()).Check(left, right).Similarity;
}

}  // namespace veltrane::testing
