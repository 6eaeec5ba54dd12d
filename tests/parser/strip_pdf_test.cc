/*
 * Runs StripFile on small PDFs built in a scratch directory and checks what is left in the result.
 * A PDF can keep properties in two places, the information dictionary and the XMP packet, and the
 * values written to each differ, so a hit tells which one survived. Results are examined both as
 * structure, through QPDF, and as raw bytes, because an object nothing refers to can still lie in
 * the file. Refused inputs must give the right error and no output.
 */
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <filesystem>

#include "common/file_util.h"
#include "parser/pdf/pdf_parser.h"
#include "parser/strip/strip.h"
#include "testing/commands.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser::strip {
namespace {

using veltrane::testing::PdfBuilder;
using veltrane::testing::PdfEncryption;
using veltrane::testing::ScratchDir;
namespace t = veltrane::testing;

// Author and tool are worded differently from the information dictionary's values, so a byte
// search for one store never hits the other.
constexpr const char* kXmp =
    R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/">)"
    R"(<dc:creator><rdf:Seq><rdf:li>Xmp Author</rdf:li></rdf:Seq></dc:creator><xmp:CreatorTool>Xmp Tool</xmp:CreatorTool>)"
    R"(</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";

// Returns the full path, so the call can stand directly in a table of cases.
std::string WritePdf(const ScratchDir& dir, const std::string& name, bool info, bool xmp,
                     PdfEncryption enc = PdfEncryption::kNone) {
  PdfBuilder b;
  b.AddPage(t::TextContent({"Bid text"}));
  if (info) {
    // Values are given in PDF syntax: parentheses make a string, a slash makes a name. /Company is
    // not a standard key, so it checks that removal goes beyond the well-known ones.
    b.SetInfo({{"/Title", "(Secret Title)"},
               {"/Author", "(Zhang San)"},
               {"/Creator", "(Bid Writer)"},
               {"/Producer", "(Acme PDF)"},
               {"/Subject", "(Tender 7)"},
               {"/Keywords", "(bid)"},
               {"/CreationDate", "(D:20240102030405+08'00')"},
               {"/Trapped", "/False"},
               {"/Company", "(Acme Bidding Co)"}});
  }
  if (xmp) b.SetXmp(kXmp);
  b.Write(dir.File(name), enc);
  return dir.File(name);
}

struct Written {
  bool has_info = false;
  bool has_metadata = false;
  std::string bytes;
};

// A file QPDF cannot parse makes processFile throw, which fails the calling test. The raw bytes
// are kept next to the two flags because a missing reference does not prove that the data is gone.
Written Inspect(const std::string& path) {
  Written w;
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  w.has_info = pdf.getTrailer().hasKey("/Info");
  w.has_metadata = pdf.getRoot().hasKey("/Metadata");
  w.bytes = *common::ReadFile(path);
  return w;
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(StripPdfTest, SwitchesRemoveTheInformationAndTheXmpReference) {
  struct Case {
    const char* name;
    StripOptions opts;
    std::vector<std::string> labels;
    // Serves for two checks, the catalog's reference to the packet and the packet's own bytes:
    // they must stay or go together.
    bool xmp_left;
    bool title_bytes_left;
  };
  const std::vector<Case> cases = {
      {"all", DefaultStripOptions(), {kLabelCore, kLabelXMP}, false, false},
      {"core only", {.StripCore = true}, {kLabelCore}, true, false},
      // The information dictionary stays in the file, but the trailer no longer names it.
      {"xmp only", {.StripPdfXMP = true}, {kLabelXMP}, false, true},
  };
  ScratchDir dir;
  const std::string in = WritePdf(dir, "bid.pdf", true, true);
  for (const Case& c : cases) {
    auto res = StripFile(in, dir.File("out.pdf"), c.opts);
    ASSERT_OK(res) << c.name;
    EXPECT_EQ(res->RemovedProps, c.labels) << c.name;
    const Written w = Inspect(dir.File("out.pdf"));
    // Holds for the XMP switch alone too: the trailer loses /Info in each case, and only the
    // leftover title bytes tell the cases apart.
    EXPECT_FALSE(w.has_info) << c.name;
    EXPECT_EQ(w.has_metadata, c.xmp_left) << c.name;
    EXPECT_EQ(Contains(w.bytes, "Secret Title"), c.title_bytes_left) << c.name;
    EXPECT_EQ(Contains(w.bytes, "Xmp Author"), c.xmp_left) << c.name;
    // Reading the page text back shows that the removal did not harm the content.
    auto text = PDFParser(ParseOptions{}, common::SystemClock()).ExtractRawText(dir.File("out.pdf"));
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, "Bid text") << c.name;
    // An extra check where the tool is installed; without it the test goes on and is not skipped.
    if (t::HaveCommand("qpdf")) {
      int status = -1;
      const std::string report = t::RunCommand("qpdf --check '" + dir.File("out.pdf") + "'", &status);
      EXPECT_EQ(status, 0) << c.name << ": " << report;
    }
  }
}

TEST(StripPdfTest, NothingToRemoveIsUnsupportedAndWritesNothing) {
  ScratchDir dir;
  const std::string with = WritePdf(dir, "with.pdf", true, true);
  const std::string bare = WritePdf(dir, "bare.pdf", false, false);
  struct Case {
    std::string input;
    StripOptions opts;
  };
  // Two ways to have nothing to do: switches for things a PDF does not hold, and a PDF without
  // properties. Both share one output path, which works only because neither may create it.
  for (const Case& c : {Case{with, StripOptions{.StripApp = true, .StripRsid = true, .StripThumbnail = true}},
                        Case{bare, DefaultStripOptions()}}) {
    auto res = StripFile(c.input, dir.File("out.pdf"), c.opts);
    ASSERT_FALSE(res) << c.input;
    EXPECT_TRUE(res.error().Is(common::ErrorCode::kUnsupportedFormat));
    EXPECT_FALSE(common::PathExists(dir.File("out.pdf")));
  }
}

TEST(StripPdfTest, EncryptedFilesAreSkipped) {
  ScratchDir dir;
  // The probe decides before any library read: this file is no PDF at all.
  std::string fake = "%PDF-1.7\n" + std::string(200000, 'x') + "\ntrailer << /Encrypt 5 0 R >>\n%%EOF\n";
  ASSERT_TRUE(common::WriteFile(dir.File("fake.pdf"), fake));
  // Further back than the last 64 KiB the word is not seen, and the library read fails.
  std::string early = "%PDF-1.7\n/Encrypt\n" + std::string(70000, 'x');
  // The file has 70018 bytes, so the last 65536 start at offset 4482, well past the word at offset
  // 9.
  ASSERT_TRUE(common::WriteFile(dir.File("early.pdf"), early));

  struct Case {
    std::string input;
    bool encrypted;
  };
  for (const Case& c : {Case{dir.File("fake.pdf"), true}, Case{dir.File("early.pdf"), false},
                        Case{WritePdf(dir, "owner.pdf", true, false, PdfEncryption::kOwnerOnly), true},
                        Case{WritePdf(dir, "user.pdf", true, false, PdfEncryption::kUserPassword), true}}) {
    EXPECT_EQ(isEncryptedPDF(c.input), c.encrypted) << c.input;
    auto res = StripFile(c.input, dir.File("out.pdf"), DefaultStripOptions());
    ASSERT_FALSE(res) << c.input;
    if (c.encrypted) {
      EXPECT_TRUE(res.error().Is(common::ErrorCode::kEncryptedPdf)) << c.input;
      EXPECT_EQ(res.error().message(), "加密PDF，无法清理");
    } else {
      EXPECT_TRUE(res.error().message().starts_with("读取PDF失败: ")) << res.error().message();
    }
    EXPECT_FALSE(common::PathExists(dir.File("out.pdf")));
  }
  // A file that is not there counts as not encrypted, so the probe alone does not report it.
  EXPECT_FALSE(isEncryptedPDF(dir.File("missing.pdf")));
}

TEST(StripPdfTest, OutputMayBeTheInputItself) {
  ScratchDir dir;
  const std::string in = WritePdf(dir, "bid.pdf", true, true);
  // Must be taken before the call, which replaces the file at this path.
  const auto before = std::filesystem::file_size(in);
  auto res = StripFile(in, in, DefaultStripOptions());
  ASSERT_OK(res);
  EXPECT_EQ(res->BeforeSize, static_cast<std::int64_t>(before));
  EXPECT_EQ(res->AfterSize, static_cast<std::int64_t>(std::filesystem::file_size(in)));
  const Written w = Inspect(in);
  EXPECT_FALSE(w.has_info);
  EXPECT_FALSE(w.has_metadata);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".strip_")) << e.path();
  }
}

TEST(StripPdfTest, ExiftoolFindsNoPropertiesInTheCopy) {
  if (!t::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  ScratchDir dir;
  const std::string in = WritePdf(dir, "bid.pdf", true, true);
  const std::string before = t::RunCommand("exiftool -a -G '" + in + "'");
  // Shows that exiftool does find the values in the input; otherwise the checks on the copy could
  // pass without proving anything.
  ASSERT_TRUE(Contains(before, "Zhang San")) << before;
  ASSERT_TRUE(Contains(before, "Xmp Author")) << before;
  ASSERT_TRUE(StripFile(in, dir.File("clean.pdf"), DefaultStripOptions()));
  const std::string after = t::RunCommand("exiftool -a -G '" + dir.File("clean.pdf") + "'");
  for (const char* value : {"Zhang San", "Bid Writer", "Acme PDF", "Acme Bidding Co", "Secret Title", "Xmp Author", "Xmp Tool"}) {
    EXPECT_FALSE(Contains(after, value)) << value << ":\n" << after;
  }
  // Guards against a copy that exiftool cannot read: its output would lack the properties as well.
  EXPECT_TRUE(Contains(after, "Page Count")) << after;
}

}  // namespace
}  // namespace veltrane::parser::strip
