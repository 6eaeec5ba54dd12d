#include "parser/xlsx_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/file_util.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

using testing::Entries;
using testing::ScratchDir;
using testing::WriteZip;

struct SheetDef {
  std::string name;
  std::string target;  // relationship target
  std::string rows;    // sheetData children
};

std::string SheetXml(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         rows + "</sheetData></worksheet>";
}

std::string SharedStrings(const std::vector<std::string>& items) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const auto& i : items) s += "<si>" + i + "</si>";
  return s + "</sst>";
}

Entries Workbook(const std::vector<SheetDef>& sheets, const std::vector<std::string>& shared,
                 bool with_sheet_parts = true) {
  std::string wb =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  Entries parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string id = "rId" + std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + std::to_string(i + 1) +
          "\" r:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/worksheet\" Target=\"" +
            sheets[i].target + "\"/>";
    std::string part =
        sheets[i].target.starts_with("/") ? sheets[i].target.substr(1) : "xl/" + sheets[i].target;
    if (with_sheet_parts) parts.push_back({part, SheetXml(sheets[i].rows)});
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  Entries e = {{"[Content_Types].xml",
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
               {"xl/workbook.xml", wb},
               {"xl/_rels/workbook.xml.rels", rels}};
  if (!shared.empty()) e.push_back({"xl/sharedStrings.xml", SharedStrings(shared)});
  e.insert(e.end(), parts.begin(), parts.end());
  return e;
}

std::string Row(const std::string& cells) { return "<row>" + cells + "</row>"; }
std::string S(int idx) { return "<c t=\"s\"><v>" + std::to_string(idx) + "</v></c>"; }

TEST(XlsxParserTest, SheetsRowsAndCounts) {
  ScratchDir dir;
  std::string path = dir.File("book.xlsx");
  WriteZip(path,
           Workbook({{"Sheet1", "worksheets/sheet1.xml", Row(S(0) + S(1)) + Row("") + Row(S(2))},
                     {"Sheet2", "worksheets/sheet2.xml", ""}},
                    {"<t>a</t>", "<t>b</t>", "<t>c</t>"}));
  auto doc = NewXLSXParser(common::SystemClock()).Parse(path);
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content, "【Sheet1】\na\nb\nc\n【Sheet2】\n");
  EXPECT_EQ(doc->Metadata.PageCount, 2);
  EXPECT_EQ(doc->Metadata.WordCount, 5);
  EXPECT_EQ(doc->Name, "book.xlsx");
  EXPECT_EQ(doc->Format, "xlsx");
  EXPECT_EQ(document::ParseStatusText(doc->Status), "done");
  EXPECT_TRUE(doc->Pages.empty());
  EXPECT_FALSE(doc->ParsedAt.IsZero());
}

TEST(XlsxParserTest, CellValues) {
  struct Case {
    const char* what;
    std::string cells;
    std::string want;  // the row's cells, one a line
  };
  const Case cases[] = {
      {"empty cells leave no gap", S(0) + "<c/>" + "<c t=\"s\"><v></v></c>" + S(2), "a\nc"},
      {"booleans", "<c t=\"b\"><v>0</v></c><c t=\"b\"><v>1</v></c><c t=\"b\"/>",
       "FALSE\nTRUE\nFALSE"},
      {"shared index past the table gives nothing",
       S(7) + "<c t=\"s\"><v>-1</v></c><c t=\"s\"><v> 1</v></c>" + S(0), "a"},
      {"numbers and dates as stored",
       "<c><v>3.14</v></c><c t=\"n\"><v>45000</v></c><c t=\"d\"><v>2024-01-01</v></c>",
       "3.14\n45000\n2024-01-01"},
      {"a rich-text item is empty; the next index still counts",
       "<c t=\"s\"><v>3</v></c><c t=\"s\"><v>4</v></c>", "e"},
      {"formula strings keep their cached value", "<c t=\"str\"><f>A1</f><v>x&amp;y</v></c>",
       "x&y"},
      {"inline strings keep their text",
       "<c t=\"inlineStr\"><is><t>inline</t></is></c>"
       "<c t=\"inlineStr\"><is><r><t>ri</t></r><r><t>ch</t></r><rPh><t>phonetic</t></rPh></is></c>",
       "inline\nrich"},
      {"white-space text is kept", "<c t=\"s\"><v>5</v></c>" + S(0), " \na"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string path = dir.File("c.xlsx");
    WriteZip(path, Workbook({{"S", "worksheets/s.xml", Row(c.cells)}},
                            {"<t>a</t>", "<t>b</t>", "<t>c</t>", "<r><t>rich</t></r>", "<t>e</t>",
                             "<t xml:space=\"preserve\"> </t>"}));
    auto doc = NewXLSXParser(common::SystemClock()).Parse(path);
    ASSERT_OK(doc) << c.what;
    EXPECT_EQ(doc->Content, "【S】\n" + c.want) << c.what;
  }
}

TEST(XlsxParserTest, RelationshipTargets) {
  ScratchDir dir;
  std::string path = dir.File("abs.xlsx");
  Entries e = Workbook({{"Abs", "/xl/worksheets/sheet1.xml", Row("<c><v>1</v></c>")},
                        {"Gone", "worksheets/missing.xml", Row("<c><v>2</v></c>")},
                        {"Rel", "worksheets/sheet3.xml", Row("<c><v>3</v></c>")}},
                       {});
  // Drop the second sheet's part and add a sheet whose relationship is unknown.
  std::erase_if(e, [](const auto& p) { return p.first == "xl/worksheets/missing.xml"; });
  for (auto& [name, data] : e) {
    if (name == "xl/workbook.xml") {
      data.replace(data.find("</sheets>"), 0,
                   "<sheet name=\"NoRel\" sheetId=\"9\" r:id=\"rId9\"/>");
    }
  }
  WriteZip(path, e);
  auto doc = NewXLSXParser(common::SystemClock()).Parse(path);
  ASSERT_OK(doc);
  // An absolute part name is read; a missing part is left out but counted; no relationship, not
  // listed.
  EXPECT_EQ(doc->Content, "【Abs】\n1\n【Rel】\n3");
  EXPECT_EQ(doc->Metadata.PageCount, 3);
}

TEST(XlsxParserTest, CoreProperties) {
  const std::string core =
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
      "<dc:title>报价</dc:title><dc:creator>王五</"
      "dc:creator><dcterms:created>2024-03-05T08:00:00Z</dcterms:created>"
      "<dcterms:modified>yesterday</dcterms:modified></cp:coreProperties>";
  ScratchDir dir;
  std::string path = dir.File("p.xlsx");
  Entries e = Workbook({{"S", "worksheets/s.xml", ""}}, {});
  e.push_back({"docProps/core.xml", core});
  WriteZip(path, e);
  auto doc = NewXLSXParser(common::SystemClock()).Parse(path);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Metadata.Title, "报价");
  EXPECT_EQ(doc->Metadata.Author, "王五");
  EXPECT_EQ(doc->Metadata.CreateTime.FormatRFC3339(), "2024-03-05T08:00:00Z");
  EXPECT_TRUE(doc->Metadata.ModifyTime.IsZero());

  auto off = NewXLSXParser(common::SystemClock()).ParseWithOptions(path, ParseOptions{});
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->Metadata.Title, "");

  std::string bare = dir.File("bare.xlsx");
  WriteZip(bare, Workbook({{"S", "worksheets/s.xml", ""}}, {}));
  auto none = NewXLSXParser(common::SystemClock()).Parse(bare);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->Metadata.Title, "");
  EXPECT_EQ(none->Metadata.Author, "");
  EXPECT_TRUE(none->Metadata.CreateTime.IsZero());
}

TEST(XlsxParserTest, BrokenParts) {
  struct Case {
    const char* what;
    std::function<Entries()> entries;
    std::string error_prefix;  // empty: success
    std::string content;
    std::int64_t pages;
  };
  auto base = [] { return Workbook({{"S", "worksheets/s.xml", Row(S(0))}}, {"<t>a</t>"}); };
  auto replace = [](Entries e, const std::string& name, const std::string& data) {
    for (auto& p : e) {
      if (p.first == name) p.second = data;
    }
    return e;
  };
  const Case cases[] = {
      {"malformed workbook",
       [&] { return replace(base(), "xl/workbook.xml", "<workbook><sheets>"); },
       "failed to parse workbook: 文件已损坏或不是XLSX文件: XML syntax error", "", 0},
      {"workbook is plain text", [&] { return replace(base(), "xl/workbook.xml", "not xml &&&"); },
       "failed to parse workbook: 文件已损坏或不是XLSX文件: ", "", 0},
      {"workbook of another kind",
       [&] { return replace(base(), "xl/workbook.xml", "<w:document xmlns:w=\"x\"/>"); },
       "failed to parse workbook: 文件已损坏或不是XLSX文件: expected element type <workbook> but have "
       "<document>",
       "", 0},
      {"no workbook part: a ZIP of something else",
       [&] {
         Entries e = base();
         std::erase_if(e, [](const auto& p) { return p.first == "xl/workbook.xml"; });
         return e;
       },
       "failed to parse workbook: 文件已损坏或不是XLSX文件: xlsx: missing xl/workbook.xml", "", 0},
      {"malformed shared strings give an empty table",
       [&] { return replace(base(), "xl/sharedStrings.xml", "<sst><si><t>a</si></sst>"); }, "",
       "【S】\n", 1},
      {"a malformed sheet is left out but counted",
       [&] {
         return replace(base(), "xl/worksheets/s.xml", "<worksheet><sheetData><row></sheetData>");
       },
       "", "", 1},
      {"what follows the root element is not read",
       [&] { return replace(base(), "xl/worksheets/s.xml", SheetXml(Row(S(0))) + "</junk><"); }, "", "【S】\na", 1},
      {"an undefined entity makes a sheet undecodable",
       [&] {
         return replace(base(), "xl/worksheets/s.xml", SheetXml(Row("<c><v>&bogus;</v></c>")));
       },
       "", "", 1},
      {"relationships broken after the first keep what was read",
       [&] {
         return replace(base(), "xl/_rels/workbook.xml.rels",
                        "<Relationships><Relationship Id=\"rId1\" "
                        "Target=\"worksheets/s.xml\"/><Relationship Id=");
       },
       "", "【S】\na", 1},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string path = dir.File("b.xlsx");
    WriteZip(path, c.entries());
    auto doc = NewXLSXParser(common::SystemClock()).Parse(path);
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(doc.has_value()) << c.what;
      EXPECT_TRUE(doc.error().message().starts_with(c.error_prefix))
          << c.what << ": " << doc.error().message();
      continue;
    }
    ASSERT_OK(doc) << c.what;
    EXPECT_EQ(doc->Content, c.content) << c.what;
    EXPECT_EQ(doc->Metadata.PageCount, c.pages) << c.what;
  }
}

TEST(XlsxParserTest, Refusals) {
  ScratchDir dir;
  testing::WriteBytes(dir.File("n.xlsx"), "not a zip");
  testing::WriteBytes(dir.File("e.xlsx"), "");
  ::mkdir(dir.File("d.xlsx").c_str(), 0755);
  std::string whole = dir.File("whole.xlsx");
  WriteZip(whole, Workbook({{"S", "worksheets/s.xml", Row(S(0))}},
                           {"<t>" + std::string(4000, 'a') + "</t>"}));
  std::string z = common::ReadFile(whole).value();
  testing::WriteBytes(dir.File("cut.xlsx"), z.substr(0, z.size() - 30));
  struct Case {
    std::string path, want_prefix;
  };
  const Case cases[] = {
      {dir.File("n.xlsx"), "failed to open xlsx file: 文件已损坏或不是XLSX文件: zip: not a valid zip file"},
      {dir.File("e.xlsx"), "failed to open xlsx file: 文件已损坏或不是XLSX文件: zip: not a valid zip file"},
      {dir.File("d.xlsx"), "failed to open xlsx file: "},
      {dir.File("cut.xlsx"), "failed to open xlsx file: 文件已损坏或不是XLSX文件: zip: not a valid zip file"},
      {dir.File("none.xlsx"),
       "failed to open xlsx file: open " + dir.File("none.xlsx") + ": no such file"},
  };
  for (const auto& c : cases) {
    auto doc = NewXLSXParser(common::SystemClock()).Parse(c.path);
    ASSERT_FALSE(doc.has_value()) << c.path;
    EXPECT_TRUE(doc.error().message().starts_with(c.want_prefix))
        << c.path << ": " << doc.error().message();
  }

  // A part above the cap reads as unreadable: here the shared strings, so the cell gives nothing.
  XLSXParser capped(common::SystemClock());
  capped.SetMaxPartSize(1024);
  auto doc = capped.Parse(whole);
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content, "【S】\n");
  EXPECT_EQ(doc->Metadata.PageCount, 1);
}

TEST(XlsxParserTest, SheetsPointingAtOnePartCannotMultiplyTheText) {
  std::vector<SheetDef> sheets;
  std::string rows;
  for (int r = 0; r < 100; ++r) rows += Row("<c><v>1234567890</v></c>");
  for (int i = 0; i < 50; ++i)
    sheets.push_back({"S" + std::to_string(i), "worksheets/one.xml", rows});
  ScratchDir dir;
  std::string path = dir.File("amp.xlsx");
  Entries e = Workbook(sheets, {}, false);
  e.push_back({"xl/worksheets/one.xml", SheetXml(rows)});
  WriteZip(path, e);
  XLSXParser p(common::SystemClock());
  ASSERT_TRUE(p.Parse(path).has_value());
  p.SetMaxTextSize(20000);
  auto doc = p.Parse(path);
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(doc.error().message().starts_with("工作簿文本超过上限 20000 字节"))
      << doc.error().message();
}

TEST(XlsxParserTest, OneLongSharedStringInManyCellsIsRefusedAsItGrows) {
  // 1 MB named by 2,000 cells: 2 GB of text from a package of a few kilobytes.
  std::string cells;
  for (int i = 0; i < 2000; ++i) cells += S(0);
  ScratchDir dir;
  std::string path = dir.File("amp.xlsx");
  WriteZip(path, Workbook({{"S", "worksheets/s.xml", Row(cells)}},
                          {"<t>" + std::string(1 << 20, 'x') + "</t>"}));
  constexpr std::int64_t kLimit = 16 << 20;
  const std::string want = "工作簿文本超过上限 16777216 字节";

  XLSXParser p(common::SystemClock());
  p.SetMaxTextSize(kLimit);
  auto doc = p.Parse(path);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), want);

  std::int64_t handed = 0;
  auto st = p.ParseStream(path, [&](const TextChunk& c) -> common::Status {
    handed += static_cast<std::int64_t>(c.Content.size());
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), want);
  EXPECT_EQ(handed, 0);

  // Just under the limit the same workbook reads.
  std::string few;
  for (int i = 0; i < 15; ++i) few += S(0);
  WriteZip(path, Workbook({{"S", "worksheets/s.xml", Row(few)}},
                          {"<t>" + std::string(1 << 20, 'x') + "</t>"}));
  auto ok = p.Parse(path);
  ASSERT_OK(ok);
  EXPECT_EQ(ok->Metadata.WordCount, 16);  // the header and 15 cells
}

TEST(XlsxParserTest, StreamingOneChunkPerSheet) {
  ScratchDir dir;
  std::string path = dir.File("st.xlsx");
  Entries e = Workbook({{"A", "worksheets/a.xml", Row(S(0))},
                        {"B", "worksheets/b.xml", Row(S(0))},
                        {"C", "worksheets/c.xml", Row("<c><v>9</v></c>")}},
                       {"<t>x</t>"});
  std::erase_if(e, [](const auto& p) { return p.first == "xl/worksheets/b.xml"; });
  WriteZip(path, e);
  std::vector<TextChunk> chunks;
  auto st = NewXLSXParser(common::SystemClock()).ParseStream(path, [&](const TextChunk& c) -> common::Status {
    chunks.push_back(c);
    return {};
  });
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].PageNo, 1);
  EXPECT_EQ(chunks[0].Content, "【A】\nx");
  EXPECT_EQ(chunks[1].PageNo, 3);  // the missing sheet uses up its number
  EXPECT_EQ(chunks[1].Content, "【C】\n9");

  XLSXParser p(common::SystemClock());
  EXPECT_TRUE(p.Supports("xlsx"));
  EXPECT_FALSE(p.Supports("XLSX"));
}

}  // namespace
}  // namespace veltrane::parser
