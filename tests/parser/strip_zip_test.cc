/*
 * Runs StripFile on DOCX and XLSX packages built in a scratch directory and compares the archives
 * before and after: content, order, compression method, date stamp and reported labels. Entries
 * are looked up by name, and a part written anew is told from a copied one by its stamp,
 * 1980-01-01 against the stamp of the input. Failures must leave the output path as it was and no
 * file whose name starts with ".strip_". Later tests nest packages inside packages and let outside
 * tools open the results, so the cleaner is not judged by this project's reader alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/file_util.h"
#include "parser/strip/strip.h"
#include "testing/commands.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/zip_builder.h"

namespace veltrane::parser::strip {
namespace {

using veltrane::testing::ScratchDir;
using veltrane::testing::ZipEntryInfo;
using veltrane::testing::ZipPart;
namespace t = veltrane::testing;

// The three texts below are compared byte for byte with the replaced parts. A property part is
// emptied rather than dropped, so the relationships and content types that name it still lead to a
// part.
constexpr const char* kEmptyCore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"/>)";
constexpr const char* kEmptyApp =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"/>)";
constexpr const char* kEmptyCustom =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"/>)";

// 1980-01-01, the date of a part written anew.
constexpr std::uint16_t kFirstDosDate = (0 << 9) | (1 << 5) | 1;

// The marker stands in for an absent entry, so a failed comparison says what happened and no null
// pointer is followed. Two absent entries would compare equal; a check between two archives needs
// the entry to exist in one of them.
std::string Data(const std::vector<ZipEntryInfo>& entries, const std::string& name) {
  const ZipEntryInfo* e = t::FindEntry(entries, name);
  return e == nullptr ? "<missing>" : e->data;
}

bool Holds(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Looks only at the directory itself, not below it, so callers pass the folder the output goes to.
std::vector<std::string> TempLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".strip_")) out.push_back(name);
  }
  return out;
}

TEST(StripZipTest, AllSwitchesReplacePropertyPartsAndDropTheThumbnail) {
  ScratchDir dir;
  t::WriteZip(dir.File("bid.docx"), t::DocxParts());
  // The folder "out" has not been created by the test; StripFile has to make it.
  auto res = StripFile(dir.File("bid.docx"), dir.File("out/bid.docx"), DefaultStripOptions());
  ASSERT_OK(res);
  EXPECT_EQ(res->Status, kStripSuccess);
  EXPECT_EQ(res->FilePath, dir.File("bid.docx"));
  EXPECT_EQ(res->OutputPath, dir.File("out/bid.docx"));
  // The order of the entries in the input, each label once.
  EXPECT_EQ(res->RemovedProps, (std::vector<std::string>{kLabelApp, kLabelCore, kLabelCustom, kLabelThumbnail, kLabelRsid}));

  const auto in = t::ReadZip(dir.File("bid.docx"));
  const auto out = t::ReadZip(dir.File("out/bid.docx"));
  EXPECT_EQ(Data(out, "docProps/core.xml"), kEmptyCore);
  EXPECT_EQ(Data(out, "docProps/app.xml"), kEmptyApp);
  EXPECT_EQ(Data(out, "docProps/custom.xml"), kEmptyCustom);
  // The lengths pin the expected texts themselves: a change made alike to a constant here and to
  // the cleaner would still pass the comparisons above.
  EXPECT_EQ(Data(out, "docProps/core.xml").size(), 345u);
  EXPECT_EQ(Data(out, "docProps/app.xml").size(), 231u);
  EXPECT_EQ(Data(out, "docProps/custom.xml").size(), 229u);
  EXPECT_EQ(t::FindEntry(out, "docProps/thumbnail.jpeg"), nullptr);

  // Content types and relationships come last; everything else keeps its order.
  EXPECT_EQ(t::EntryNames(out),
            (std::vector<std::string>{"docProps/app.xml", "docProps/core.xml", "docProps/custom.xml", "word/document.xml",
                                      "word/settings.xml", "word/media/", "word/media/image1.png", "[Content_Types].xml",
                                      "_rels/.rels", "word/_rels/document.xml.rels"}));
  for (const ZipEntryInfo& e : out) {
    // With all switches on, only the media folder and its picture are copied. Property parts are
    // replaced, the Word parts lose their rsids, and the package parts lose their thumbnail
    // references or are at least written again.
    const bool written = !e.name.starts_with("word/media");
    if (written) {
      EXPECT_EQ(e.dos_time, 0) << e.name;
      EXPECT_EQ(e.dos_date, kFirstDosDate) << e.name;
      // Method 8 is deflate, 0 is stored.
      EXPECT_EQ(e.method, 8) << e.name;
    } else {
      // Copied entries are measured against the input's own stamp, so the check does not depend on
      // the date the builder chose.
      const ZipEntryInfo* before = t::FindEntry(in, e.name);
      ASSERT_NE(before, nullptr);
      EXPECT_EQ(e.dos_date, before->dos_date) << e.name << " keeps its stamp";
      EXPECT_EQ(e.dos_time, before->dos_time) << e.name << " keeps its stamp";
    }
  }
  EXPECT_EQ(t::FindEntry(out, "word/media/image1.png")->method, 0);  // stored stays stored
  EXPECT_EQ(Data(out, "word/media/image1.png"), Data(in, "word/media/image1.png"));
  EXPECT_TRUE(TempLeftovers(dir.File("out")).empty());
}

TEST(StripZipTest, EachSwitchAloneRemovesOnlyItsGroup) {
  struct Case {
    const char* name;
    StripOptions opts;
    std::vector<std::string> labels;
    std::vector<std::string> changed;  // entries whose content differs from the input
    std::vector<std::string> gone;
  };
  // A PDF switch on a DOCX, or no switch at all, is a success with no labels. For a PDF, having
  // nothing to remove is an error instead.
  const std::vector<Case> cases = {
      {"core", {.StripCore = true}, {kLabelCore}, {"docProps/core.xml"}, {}},
      {"app", {.StripApp = true}, {kLabelApp}, {"docProps/app.xml"}, {}},
      {"custom", {.StripCustom = true}, {kLabelCustom}, {"docProps/custom.xml"}, {}},
      {"rsid", {.StripRsid = true}, {kLabelRsid}, {"word/document.xml", "word/settings.xml"}, {}},
      {"thumbnail",
       {.StripThumbnail = true},
       {kLabelThumbnail},
       {"[Content_Types].xml", "_rels/.rels"},
       {"docProps/thumbnail.jpeg"}},
      {"pdf switch on a docx", {.StripPdfXMP = true}, {}, {}, {}},
      {"none", {}, {}, {}, {}},
  };
  ScratchDir dir;
  t::WriteZip(dir.File("in.docx"), t::DocxParts());
  const auto in = t::ReadZip(dir.File("in.docx"));
  for (const Case& c : cases) {
    auto res = StripFile(dir.File("in.docx"), dir.File("out.docx"), c.opts);
    ASSERT_OK(res) << c.name;
    EXPECT_EQ(res->RemovedProps, c.labels) << c.name;
    const auto out = t::ReadZip(dir.File("out.docx"));
    // Entries may vanish but none may be added. With the thumbnail switch, 10 entries in the
    // output and 1 gone make up the 11 of the input.
    EXPECT_EQ(out.size() + c.gone.size(), in.size()) << c.name;
    for (const ZipEntryInfo& e : in) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), e.name) != c.gone.end();
      const bool changed = std::find(c.changed.begin(), c.changed.end(), e.name) != c.changed.end();
      if (gone) {
        EXPECT_EQ(t::FindEntry(out, e.name), nullptr) << c.name << " " << e.name;
      } else if (changed) {
        // An entry lost by mistake would pass this check as well, because Data returns its marker;
        // the count above is what catches that.
        EXPECT_NE(Data(out, e.name), e.data) << c.name << " " << e.name;
      } else {
        EXPECT_EQ(Data(out, e.name), e.data) << c.name << " " << e.name;
      }
    }
  }
}

TEST(StripZipTest, RsidsLeaveTheMainAndSettingsParts) {
  ScratchDir dir;
  t::WriteZip(dir.File("in.docx"), t::DocxParts());
  ASSERT_TRUE(StripFile(dir.File("in.docx"), dir.File("out.docx"), {.StripRsid = true}));
  const auto out = t::ReadZip(dir.File("out.docx"));
  const std::string doc = Data(out, "word/document.xml");
  // The whole fragment is matched, so the space before a removed attribute must go too: `<w:p
  // w:rsidR="...">` has to become `<w:p>`, not `<w:p >`.
  EXPECT_TRUE(Holds(doc, R"(<w:p><w:r><w:t>Bid text</w:t></w:r></w:p><w:sectPr/>)")) << doc;
  const std::string settings = Data(out, "word/settings.xml");
  EXPECT_FALSE(Holds(settings, "rsid")) << settings;
  EXPECT_TRUE(Holds(settings, R"(<w:zoom w:percent="100"/></w:settings>)")) << settings;

  // Covers three things in one call: the attribute goes while its neighbour x="2" stays, a list
  // goes although a line break lies inside it, and a second, empty list goes as well.
  EXPECT_EQ(stripRsidFromSettings(R"(<a w:rsidRoot="1" x="2"/><w:rsids>
<w:rsid w:val="1"/></w:rsids><w:rsids></w:rsids>)"),
            R"(<a x="2"/>)");

  // Without any rsid the parts are still rewritten, unchanged, and no label is given.
  std::vector<ZipPart> plain = t::DocxParts();
  // Neither text contains an rsid, while the part names stay the same, so the switch still selects
  // both parts.
  for (ZipPart& p : plain) {
    if (p.name == "word/document.xml") p.data = "<w:document><w:body><w:p/></w:body></w:document>";
    if (p.name == "word/settings.xml") p.data = "<w:settings/>";
  }
  t::WriteZip(dir.File("plain.docx"), plain);
  auto res = StripFile(dir.File("plain.docx"), dir.File("plain_out.docx"), {.StripRsid = true});
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->RemovedProps.empty());
  const auto plain_out = t::ReadZip(dir.File("plain_out.docx"));
  EXPECT_EQ(Data(plain_out, "word/settings.xml"), "<w:settings/>");
  EXPECT_EQ(t::FindEntry(plain_out, "word/settings.xml")->dos_date, kFirstDosDate);  // written anew

  // An XLSX has no rsid parts: the switch changes nothing, even attributes that look alike.
  t::WriteZip(dir.File("in.xlsx"), t::XlsxParts());
  res = StripFile(dir.File("in.xlsx"), dir.File("out.xlsx"), {.StripRsid = true});
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->RemovedProps.empty());
  // The sheet is compared as a whole, so any edit to it would show, not just a lost attribute.
  EXPECT_EQ(Data(t::ReadZip(dir.File("out.xlsx")), "xl/worksheets/sheet1.xml"),
            Data(t::ReadZip(dir.File("in.xlsx")), "xl/worksheets/sheet1.xml"));
}

TEST(StripZipTest, ThumbnailReferencesGoWithIt) {
  ScratchDir dir;
  // Both target forms are written to the same two paths, so the second turn also replaces an
  // existing output.
  for (bool absolute : {false, true}) {
    t::WriteZip(dir.File("in.docx"), t::DocxParts(absolute));
    ASSERT_TRUE(StripFile(dir.File("in.docx"), dir.File("out.docx"), {.StripThumbnail = true}));
    const auto out = t::ReadZip(dir.File("out.docx"));
    EXPECT_EQ(t::FindEntry(out, "docProps/thumbnail.jpeg"), nullptr);
    const std::string rels = Data(out, "_rels/.rels");
    // An absolute target names the same part and goes too.
    EXPECT_FALSE(Holds(rels, "thumbnail")) << absolute << rels;
    // The last relationship left must touch the closing tag, which shows that no whitespace stays
    // where the removed element was.
    EXPECT_TRUE(Holds(rels, R"(Target="docProps/custom.xml"/></Relationships>)")) << rels;
    const std::string types = Data(out, "[Content_Types].xml");
    EXPECT_FALSE(Holds(types, "thumbnail")) << types;
    // Only the override that names the thumbnail goes. The default for the extension names no part
    // and stays, even though the thumbnail was a JPEG.
    EXPECT_TRUE(Holds(types, R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"));
    EXPECT_TRUE(Holds(types, R"(custom-properties+xml"/></Types>)")) << types;
  }

  // Only the ".jpeg" thumbnail is known; one with another extension stays.
  std::vector<ZipPart> png = t::DocxParts();
  png.push_back({"docProps/thumbnail.png", "png-thumb", true});
  t::WriteZip(dir.File("png.docx"), png);
  ASSERT_TRUE(StripFile(dir.File("png.docx"), dir.File("png_out.docx"), {.StripThumbnail = true}));
  EXPECT_EQ(Data(t::ReadZip(dir.File("png_out.docx")), "docProps/thumbnail.png"), "png-thumb");
}

TEST(StripZipTest, NothingToRemoveStillRewritesTheSameEntries) {
  ScratchDir dir;
  t::WriteZip(dir.File("in.docx"), t::DocxParts());
  auto res = StripFile(dir.File("in.docx"), dir.File("out.docx"), StripOptions{});
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->RemovedProps.empty());
  const auto in = t::ReadZip(dir.File("in.docx"));
  const auto out = t::ReadZip(dir.File("out.docx"));
  ASSERT_EQ(out.size(), in.size());
  for (const ZipEntryInfo& e : in) EXPECT_EQ(Data(out, e.name), e.data) << e.name;
  // With all switches off the order still changes: content types and the two relationship parts
  // move to the end, so of 11 entries the content types are at index 8.
  EXPECT_EQ(out[out.size() - 3].name, "[Content_Types].xml");
}

TEST(StripZipTest, MissingPartsGiveNoLabel) {
  ScratchDir dir;
  std::vector<ZipPart> bare;
  for (const ZipPart& p : t::DocxParts()) {
    // Drops the property parts, the thumbnail and the settings, but keeps the main part with its
    // rsids.
    if (!p.name.starts_with("docProps/") && p.name != "word/settings.xml") bare.push_back(p);
  }
  t::WriteZip(dir.File("bare.docx"), bare);
  auto res = StripFile(dir.File("bare.docx"), dir.File("out.docx"), DefaultStripOptions());
  ASSERT_OK(res);
  EXPECT_EQ(res->RemovedProps, std::vector<std::string>{kLabelRsid});  // from the main part alone
  // Equal counts show that the cleaner does not add empty property parts where the input had none.
  EXPECT_EQ(t::EntryNames(t::ReadZip(dir.File("out.docx"))).size(), bare.size());
}

TEST(StripZipTest, ExtensionDecidesAndAnyCaseIsAccepted) {
  ScratchDir dir;
  t::WriteZip(dir.File("Bid.DOCX"), t::DocxParts());
  auto res = StripFile(dir.File("Bid.DOCX"), dir.File("o/Bid.DOCX"), DefaultStripOptions());
  ASSERT_OK(res);
  EXPECT_FALSE(res->RemovedProps.empty());

  // The older binary formats and a name without an extension are refused along with plain text.
  for (const char* name : {"a.txt", "a.doc", "a.xls", "README"}) {
    ASSERT_TRUE(common::WriteFile(dir.File(name), "text"));
    // A separate folder per name, because the last check asks whether this very call created it; a
    // shared folder would exist from the first turn on.
    const std::string out_dir = dir.File(std::string("made_") + name);
    auto r = StripFile(dir.File(name), out_dir + "/x", DefaultStripOptions());
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Is(common::ErrorCode::kUnsupportedFormat)) << name;
    EXPECT_EQ(r.error().message(), "不支持的文件格式，仅支持 docx/xlsx/pdf");
    EXPECT_TRUE(common::IsDirectory(out_dir)) << "the output folder is made first";
  }
}

TEST(StripZipTest, FailuresLeaveTheOutputAndNoTemporaryFile) {
  ScratchDir dir;
  t::WriteZip(dir.File("bad.docx"), t::DocxParts());
  // Only the method field changes, the data stays. The archive therefore still opens and lists its
  // entries, and the failure comes when this one entry is read, after work on the output may have
  // begun.
  t::PatchMethod(dir.File("bad.docx"), "word/media/image1.png", 33);
  // An output that already exists makes the check stronger: the failed run must neither delete nor
  // replace it.
  ASSERT_TRUE(common::WriteFile(dir.File("out.docx"), "earlier output"));

  auto res = StripFile(dir.File("bad.docx"), dir.File("out.docx"), DefaultStripOptions());
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().message().starts_with("打开 word/media/image1.png 失败: ")) << res.error().message();
  EXPECT_EQ(*common::ReadFile(dir.File("out.docx")), "earlier output");
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());

  // Cleaning in place that fails leaves the input as it was.
  const std::string original = *common::ReadFile(dir.File("bad.docx"));
  ASSERT_FALSE(StripFile(dir.File("bad.docx"), dir.File("bad.docx"), DefaultStripOptions()));
  EXPECT_EQ(*common::ReadFile(dir.File("bad.docx")), original);
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());

  struct Case {
    std::string input;
    std::string want;
  };
  ASSERT_TRUE(common::WriteFile(dir.File("notzip.docx"), "plain text, no archive"));
  for (const Case& c : {Case{dir.File("notzip.docx"), "无法打开文档（ZIP）: zip: not a valid zip file"},
                        Case{dir.File("missing.docx"),
                             "无法读取原文件: stat " + dir.File("missing.docx") + ": no such file or directory"},
                        Case{"", "输入与输出路径不能为空"}}) {
    auto r = StripFile(c.input, dir.File("out.docx"), DefaultStripOptions());
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_EQ(*common::ReadFile(dir.File("out.docx")), "earlier output");
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// The package's bytes as a ZIP writer stores them.
std::string PackageBytes(const ScratchDir& dir, const std::vector<ZipPart>& parts) {
  // One scratch name serves each call. The bytes are returned by value, so nothing may count on
  // this file after the next call.
  t::WriteZip(dir.File("package.tmp"), parts);
  return common::ReadFile(dir.File("package.tmp")).value();
}

// Where a name of the writers of DocxParts and XlsxParts is still found, packages kept inside
// the package searched too ("word/chunk.docx/docProps/core.xml").
std::vector<std::string> NamesLeft(const ScratchDir& dir, const std::string& path, const std::string& prefix = "") {
  std::vector<std::string> left;
  for (const ZipEntryInfo& e : t::ReadZip(path)) {
    // Names inside a compressed inner package cannot be found by searching its bytes, so an entry
    // that starts with a local file header is unpacked and searched in turn.
    if (e.data.starts_with("PK\x03\x04")) {
      // The length of the prefix gives each nesting level its own file: "inner0.zip" at the top,
      // then "inner18.zip" below "word/afchunk.docx/". Packages side by side share a name, which
      // works because one is searched completely before the next is written.
      const std::string inner = dir.File("inner" + std::to_string(prefix.size()) + ".zip");
      EXPECT_TRUE(common::WriteFile(inner, e.data));
      for (std::string& place : NamesLeft(dir, inner, prefix + e.name + "/")) left.push_back(std::move(place));
    }
    for (const char* name : {"Zhang San", "Li Si", "Acme Bidding Co"}) {
      if (Holds(e.data, name)) left.push_back(prefix + e.name + ": " + name);
    }
  }
  return left;
}

TEST(StripZipTest, PackagesKeptInsideAreCleanedAsTheirContainer) {
  ScratchDir dir;
  const std::string word = PackageBytes(dir, t::DocxParts());
  const std::string workbook = PackageBytes(dir, t::XlsxParts());
  // Takes the list by value, so the caller's list stays as it was and can be the base of several
  // cases.
  auto with = [](std::vector<ZipPart> parts, const std::string& name, const std::string& bytes) {
    parts.push_back({name, bytes});
    return parts;
  };
  std::vector<ZipPart> bare;
  for (const auto& [name, data] : t::MinimalDocx(t::Para("正文"))) bare.push_back({name, data});
  // Ten packages, each kept as the chunk of the next.
  std::string deep = word;
  // `word` ends up under ten wrappers, and the chunk entry added for deep.docx puts it eleven
  // levels down, beyond the eight the error message names.
  for (int i = 0; i < 10; ++i) deep = PackageBytes(dir, with(t::DocxParts(), "word/chunk.docx", deep));

  const std::vector<std::string> all = {kLabelApp, kLabelCore, kLabelCustom, kLabelThumbnail, kLabelRsid};
  struct Case {
    const char* what;
    std::vector<ZipPart> parts;
    std::vector<std::string> labels;
  };
  // Labels found in inner packages are reported for the outer one, each once, however many levels
  // carry the property. The workbook gives core before app, the order of its own entries. The last
  // case must pass untouched: the first bytes alone do not make an entry a package.
  const Case cases[] = {
      {"a whole DOCX kept as a chunk, as document assemblers merge bids",
       with(t::DocxParts(), "word/afchunk.docx", word), all},
      {"a bid without properties of its own, around a chunk with them", with(bare, "word/afchunk.docx", word),
       {kLabelApp, kLabelCore, kLabelCustom, kLabelThumbnail, kLabelRsid}},
      {"a workbook embedded as Word embeds a spreadsheet",
       with(bare, "word/embeddings/Microsoft_Excel_Worksheet.xlsx", workbook), {kLabelCore, kLabelApp}},
      {"a chunk inside a chunk",
       with(t::DocxParts(), "word/afchunk.docx", PackageBytes(dir, with(t::DocxParts(), "word/afchunk.docx", word))),
       all},
      {"a stored picture that only starts like an archive", with(bare, "word/media/image9.png", "PK\x03\x04junk"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::WriteZip(dir.File("merged.docx"), c.parts);
    auto res = StripFile(dir.File("merged.docx"), dir.File("out/merged.docx"), DefaultStripOptions());
    ASSERT_OK(res);
    EXPECT_EQ(res->RemovedProps, c.labels);
    // An empty list is expected instead of a count, so a failure prints the place and the name
    // that survived.
    EXPECT_EQ(NamesLeft(dir, dir.File("out/merged.docx")), std::vector<std::string>{});
    EXPECT_TRUE(TempLeftovers(dir.File("out")).empty());
  }

  // Deeper than any writer nests, the cleaner refuses rather than leave properties behind.
  t::WriteZip(dir.File("deep.docx"), with(t::DocxParts(), "word/afchunk.docx", deep));
  auto res = StripFile(dir.File("deep.docx"), dir.File("out/deep.docx"), DefaultStripOptions());
  ASSERT_FALSE(res);
  EXPECT_TRUE(Holds(res.error().message(), "嵌入的文档嵌套超过 8 层")) << res.error().message();
  // The refusal applies to the whole document; an output cleaned only down to the limit would look
  // finished.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/deep.docx")));
  EXPECT_TRUE(TempLeftovers(dir.File("out")).empty());
}

TEST(StripZipTest, OutputMayBeTheInputItself) {
  ScratchDir dir;
  t::WriteZip(dir.File("bid.docx"), t::DocxParts());
  const auto before = std::filesystem::file_size(dir.File("bid.docx"));
  auto res = StripFile(dir.File("bid.docx"), dir.File("bid.docx"), DefaultStripOptions());
  ASSERT_OK(res);
  EXPECT_EQ(res->BeforeSize, static_cast<std::int64_t>(before));
  EXPECT_EQ(res->AfterSize, static_cast<std::int64_t>(std::filesystem::file_size(dir.File("bid.docx"))));
  // Differing sizes show that the second one is measured after the write and not copied from the
  // first.
  EXPECT_NE(res->AfterSize, res->BeforeSize);
  EXPECT_EQ(Data(t::ReadZip(dir.File("bid.docx")), "docProps/core.xml"), kEmptyCore);
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// The month (1-12) and day (1-31) of a DOS date.
bool ValidDosDate(std::uint16_t date) {
  // Bits 5 to 8 hold the month, bits 0 to 4 the day. 1980-01-01 is 33, which gives month 1 and day
  // 1; a date of 0 gives month 0 and fails. The mask already limits the day to 31, so only its
  // lower bound is tested.
  const int month = (date >> 5) & 15, day = date & 31;
  return month >= 1 && month <= 12 && day >= 1;
}

// Entries dated as the writing program dates them: copied entries keep a valid date, entries
// without one and parts written anew carry 1980-01-01 00:00, never a date of month and day 0,
// which some unzip tools refuse; Python's zipfile and unzip read every date.
TEST(StripZipTest, EntriesCarryValidDosDates) {
  if (!t::HaveCommand("unzip")) GTEST_SKIP() << "unzip is not installed";
  // Years count from 1980, so 44 stands for 2024 and the date word is 44 * 512 + 5 * 32 + 17 =
  // 22705.
  constexpr std::uint16_t kBidDate = (44 << 9) | (5 << 5) | 17, kBidTime = (9 << 11) | (30 << 5);  // 2024-05-17 09:30
  struct Case {
    const char* name;
    const char* file;
    std::vector<ZipPart> parts;
    std::uint16_t time, date;  // of every entry in the input
    std::uint16_t copied_date;  // of the entries copied
  };
  // Only the third and fourth rows differ between input and copy: a date of 0 must not be copied
  // but becomes 1980-01-01.
  const Case cases[] = {
      {"a bid's own times", "bid.docx", t::DocxParts(), kBidTime, kBidDate, kBidDate},
      {"as Word dates them", "word.docx", t::DocxParts(), 0, kFirstDosDate, kFirstDosDate},
      {"no date at all", "zero.docx", t::DocxParts(), 0, 0, kFirstDosDate},
      {"a workbook without dates", "prices.xlsx", t::XlsxParts(), 0, 0, kFirstDosDate},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.File(c.file), out = dir.File(std::string("clean_") + c.file);
    t::WriteZip(in, c.parts);
    // Stamps every entry after the archive is written, so the expected dates come from the table
    // and not from the builder's default.
    for (const ZipPart& part : c.parts) t::PatchDosTime(in, part.name, c.time, c.date);
    ASSERT_OK(StripFile(in, out, DefaultStripOptions()));
    for (const ZipEntryInfo& e : t::ReadZip(out)) {
      SCOPED_TRACE(e.name);
      EXPECT_TRUE(ValidDosDate(e.dos_date)) << e.dos_date;
      // An entry was either written anew or copied, and no third date may appear.
      EXPECT_TRUE(e.dos_date == kFirstDosDate || e.dos_date == c.copied_date) << e.dos_date;
      // The workbook has no picture, so this check applies to the DOCX rows only.
      if (e.name == "word/media/image1.png") {
        EXPECT_EQ(e.dos_date, c.copied_date);  // copied
      }
      if (e.name == "docProps/core.xml") {
        EXPECT_EQ(e.dos_date, kFirstDosDate);
        EXPECT_EQ(e.dos_time, 0);
      }
    }
    int status = -1;
    // Python's datetime refuses a month or day of 0, so a single bad stamp ends the script with an
    // error and a non-zero status.
    const std::string dates = t::RunCommand(
        "/usr/bin/python3 -c \"import datetime,sys,zipfile; "
        "[print(datetime.datetime(*i.date_time).date()) for i in zipfile.ZipFile(sys.argv[1]).infolist()]\" '" +
            out + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << dates;
    const std::string listed = t::RunCommand("unzip -l '" + out + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << listed;
    // An unset date would be listed with month and day 00.
    EXPECT_FALSE(Holds(listed, "-00-00")) << listed;
    EXPECT_TRUE(Holds(listed, "1980-01-01 00:00")) << listed;
  }
}

// exiftool reads the properties on its own, per switch; python-docx and openpyxl (Debian's,
// hence /usr/bin/python3) must still open the copies.
TEST(StripZipTest, IndependentReadersSeeNoPropertiesAndStillOpenTheFiles) {
  if (!t::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  ScratchDir dir;
  t::WriteZip(dir.File("bid.docx"), t::DocxParts());
  t::WriteZip(dir.File("prices.xlsx"), t::XlsxParts());
  const std::vector<std::string> core = {"Zhang San", "Li Si", "Secret Bid"};
  const std::vector<std::string> app = {"Acme Bidding Co", "Bid Writer"};
  struct Case {
    const char* file;
    StripOptions opts;
    std::vector<std::string> gone, kept;
  };
  // The cases for one file share one output path, so the last case decides what the Python readers
  // open below. For both files that must stay the one with the default options.
  const std::vector<Case> cases = {
      {"bid.docx", {.StripCore = true}, core, {"Acme Bidding Co", "ACME-77", "thumbnail.jpeg"}},
      {"bid.docx", {.StripApp = true}, app, {"Zhang San", "ACME-77"}},
      {"bid.docx", {.StripCustom = true}, {"ACME-77"}, {"Zhang San", "Acme Bidding Co"}},
      {"bid.docx", {.StripThumbnail = true}, {"thumbnail.jpeg"}, {"Zhang San"}},
      {"bid.docx",
       DefaultStripOptions(),
       {"Zhang San", "Li Si", "Secret Bid", "Acme Bidding Co", "Bid Writer", "ACME-77", "thumbnail.jpeg"},
       {}},
      {"prices.xlsx", DefaultStripOptions(), {"Zhang San", "Li Si", "Secret Bid", "Acme Bidding Co", "Bid Writer"}, {}},
  };
  for (const Case& c : cases) {
    const std::string in = dir.File(c.file), out = dir.File(std::string("clean_") + c.file);
    const std::string before = t::RunCommand("exiftool -a -G '" + in + "'");
    // Each value has to be visible in the input first; otherwise its absence afterwards would
    // prove nothing.
    for (const std::string& v : c.gone) ASSERT_TRUE(Holds(before, v)) << "the fixture shows " << v << ":\n" << before;
    ASSERT_TRUE(StripFile(in, out, c.opts));
    const std::string after = t::RunCommand("exiftool -a -G '" + out + "'");
    for (const std::string& v : c.gone) EXPECT_FALSE(Holds(after, v)) << c.file << " still shows " << v << ":\n" << after;
    // Keeps a switch from removing more than its own group.
    for (const std::string& v : c.kept) EXPECT_TRUE(Holds(after, v)) << c.file << " lost " << v << ":\n" << after;
  }

  int status = -1;
  const std::string text = t::RunCommand(
      "/usr/bin/python3 -c \"import docx,sys; print(docx.Document(sys.argv[1]).paragraphs[0].text)\" '" +
          dir.File("clean_bid.docx") + "'",
      &status);
  EXPECT_EQ(status, 0);
  // The line break comes from Python's print, not from the document.
  EXPECT_EQ(text, "Bid text\n");
  const std::string cell = t::RunCommand(
      "/usr/bin/python3 -c \"import openpyxl,sys; print(openpyxl.load_workbook(sys.argv[1]).active['B1'].value)\" '" +
          dir.File("clean_prices.xlsx") + "'",
      &status);
  // `status` is written again by the second call, so it has to be checked after each one.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cell, "42\n");
}

}  // namespace
}  // namespace veltrane::parser::strip
