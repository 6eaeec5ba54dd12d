#include "parser/docx_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "common/file_util.h"
#include "log/logger.h"
#include "parser/docx_text.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

using testing::Entries;
using testing::MinimalDocx;
using testing::Para;
using testing::ScratchDir;
using testing::Words;
using testing::WriteZip;

const char* kCore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties "
    "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>投标书</"
    "dc:title><dc:subject>S</dc:subject>"
    "<dc:creator>张三</dc:creator><cp:keywords>k1</cp:keywords><dc:description>D</dc:description>"
    "<cp:lastModifiedBy>李四</cp:lastModifiedBy><cp:revision>5</cp:revision>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-03-05T08:00:00Z</dcterms:created>"
    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-03-06T09:30:00+08:00</dcterms:modified>"
    "</cp:coreProperties>";

std::string App(const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Properties "
         "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
         children + "</Properties>";
}

std::string Custom(const std::string& props) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Properties "
         "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
         props + "</Properties>";
}

std::string Prop(const std::string& name, const std::string& value) {
  return "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"" + name +
         "\"><vt:lpwstr>" + value + "</vt:lpwstr></property>";
}

std::string Settings(const std::string& rsids) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:settings "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:zoom "
         "w:percent=\"100\"/>" +
         rsids + "</w:settings>";
}

Entries WithParts(Entries e, const Entries& more) {
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

ParseOptions Both() { return ParseOptions{true, true, 0, 0}; }


TEST(DocxParserTest, FullPackage) {
  ScratchDir dir;
  std::string path = dir.File("bid.docx");
  WriteZip(
      path,
      WithParts(MinimalDocx(Para("第一段 text") + Para("second")),
                {{"docProps/core.xml", kCore},
                 {"docProps/app.xml",
                  App("<Template>Normal.dotm</Template><TotalTime>42</TotalTime>"
                      "<Pages>3</Pages><Words>9</Words><Application>Microsoft Office "
                      "Word</Application><AppVersion>16.0000</AppVersion><Company>ACME"
                      "</Company><Manager>M</Manager>")},
                 {"docProps/custom.xml",
                  Custom(Prop("KSOProductBuildVer", "2052-11.1") + Prop("Owner", "a &amp; b"))},
                 {"word/settings.xml",
                  Settings("<w:rsids><w:rsidRoot w:val=\"00a1b2c3\"/><w:rsid w:val=\"00A1B2C3\"/>"
                           "<w:rsid w:val=\"00a1b2c3\"/><w:rsid w:val=\"12345\"/>"
                           "<w:rsid w:val=\" 00ff00ff \"/></w:rsids>")},
                 {"word/media/", ""},
                 {"word/media/image1.png", "\x89PNG-bytes"},
                 {"word/media/image2.JPEG", "jpeg-bytes"},
                 {"word/media/image3.emf", "emf"},
                 {"word/mediaX/other.png", "not media"}}));
  DocxParser p = NewDocxParser(Both(), common::SystemClock());
  std::vector<std::string> reports;
  p.SetProgressCallback([&](const std::string& stage, int pct, const std::string& msg) {
    reports.push_back(stage + " " + std::to_string(pct) + " " + msg);
  });
  auto doc = p.Parse(path);
  ASSERT_OK(doc);
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "reading 10 正在读取文件...", "reading 20 正在获取文件信息...",
                         "extracting 40 正在提取文本内容...", "extracting 60 正在提取元数据...",
                         "extracting 80 正在提取图片...", "building 90 正在构建文档对象...",
                         "completed 100 文档解析完成"}));
  EXPECT_EQ(doc->Name, "bid.docx");
  EXPECT_EQ(doc->Path, path);
  EXPECT_EQ(doc->Format, "docx");
  EXPECT_EQ(document::ParseStatusText(doc->Status), "done");
  EXPECT_GT(doc->Size, 0);
  EXPECT_FALSE(doc->ParsedAt.IsZero());
  EXPECT_TRUE(doc->ID.empty());
  EXPECT_EQ(doc->Content, "第一段 text\nsecond");

  const auto& m = doc->Metadata;
  EXPECT_EQ(m.Title, "投标书");
  EXPECT_EQ(m.Author, "张三");
  EXPECT_EQ(m.Creator, "张三");
  EXPECT_EQ(m.Subject, "S");
  EXPECT_EQ(m.Keywords, "k1");
  EXPECT_EQ(m.Description, "D");
  EXPECT_EQ(m.LastModifiedBy, "李四");
  EXPECT_EQ(m.Revision, "5");
  EXPECT_EQ(m.CreateTime.FormatRFC3339(), "2024-03-05T08:00:00Z");
  EXPECT_EQ(m.ModifyTime.FormatRFC3339(), "2024-03-06T09:30:00+08:00");
  EXPECT_EQ(m.Application, "Microsoft Office Word");
  EXPECT_EQ(m.AppVersion, "16.0000");  // the application part wins over the custom keys
  EXPECT_EQ(m.Company, "ACME");
  EXPECT_EQ(m.Template, "Normal.dotm");
  EXPECT_EQ(m.TotalTime, 42);
  EXPECT_EQ(m.Manager, "M");
  ASSERT_TRUE(m.CustomProps.has_value());
  EXPECT_EQ(*m.CustomProps, (std::map<std::string, std::string>{{"KSOProductBuildVer", "2052-11.1"},
                                                                {"Owner", "a &amp; b"}}));
  EXPECT_EQ(m.RsidRoot, "00A1B2C3");
  EXPECT_EQ(m.Rsids, (std::vector<std::string>{"00A1B2C3", "00FF00FF"}));
  EXPECT_EQ(m.PageCount, 3);
  EXPECT_EQ(m.WordCount, 5);  // 第 一 段 text second
  EXPECT_EQ(m.ChineseChars, 3);
  EXPECT_EQ(m.NonChineseWords, 2);
  EXPECT_EQ(m.ParagraphCount, 2);
  EXPECT_EQ(m.ImageCount, 3);

  ASSERT_EQ(doc->Images.size(), 3u);
  const std::pair<const char*, const char*> want[] = {
      {"img_0", "png"}, {"img_1", "jpg"}, {"img_2", "emf"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(doc->Images[i].ID, want[i].first);
    EXPECT_EQ(doc->Images[i].Format, want[i].second);
    EXPECT_EQ(doc->Images[i].PageNo, 0);  // Word lays out the pages
  }
  EXPECT_EQ(doc->Images[1].Data, "jpeg-bytes");
  // Two lines on three pages are cut by characters; all pictures sit on page 1.
  ASSERT_EQ(doc->Pages.size(), 3u);
  EXPECT_EQ(doc->Pages[0].Images.size(), 3u);
  EXPECT_TRUE(doc->Pages[1].Images.empty());
}

TEST(DocxParserTest, SwitchesOff) {
  ScratchDir dir;
  std::string path = dir.File("x.docx");
  WriteZip(
      path,
      WithParts(MinimalDocx(Para("hello world")),
                {{"docProps/core.xml", kCore},
                 {"docProps/app.xml", App("<Company>C</Company>")},
                 {"docProps/custom.xml", Custom(Prop("ProductName", "WPS"))},
                 {"word/settings.xml", Settings("<w:rsids><w:rsid w:val=\"00112233\"/></w:rsids>")},
                 {"word/media/image1.png", "png"}}));
  auto doc = NewDocxParser(ParseOptions{}, common::SystemClock()).Parse(path);
  ASSERT_OK(doc);
  const auto& m = doc->Metadata;
  EXPECT_TRUE(doc->Images.empty());
  EXPECT_EQ(m.ImageCount, 0);
  EXPECT_EQ(m.WordCount, 0);
  EXPECT_EQ(m.ParagraphCount, 0);
  EXPECT_EQ(m.Title, "");
  EXPECT_EQ(m.Author, "");
  EXPECT_TRUE(m.CreateTime.IsZero());
  // Application, custom and settings parts are read whatever the switches say.
  EXPECT_EQ(m.Company, "C");
  EXPECT_EQ(m.Application, "WPS");
  EXPECT_EQ(m.Rsids, (std::vector<std::string>{"00112233"}));
  EXPECT_EQ(m.PageCount, 1);
  ASSERT_EQ(doc->Pages.size(), 1u);
  EXPECT_EQ(doc->Pages[0].Content, "hello world");
}

TEST(DocxParserTest, PropertyRules) {
  struct Case {
    const char* what;
    Entries parts;
    std::function<void(const document::Metadata&)> check;
  };
  const Case cases[] = {
      {"no core part: title from the file name",
       {},
       [](const document::Metadata& m) {
         EXPECT_EQ(m.Title, "report.final");
         EXPECT_EQ(m.Author, "");
         EXPECT_TRUE(m.CreateTime.IsZero());
       }},
      {"created without a zone offset stays zero",
       {{"docProps/core.xml",
         "<cp:coreProperties xmlns:cp=\"c\" "
         "xmlns:dcterms=\"t\"><dcterms:created>2024-03-05T08:00:00"
         "</dcterms:created></cp:coreProperties>"}},
       [](const document::Metadata& m) { EXPECT_TRUE(m.CreateTime.IsZero()); }},
      {"empty AppVersion is filled from the first custom key",
       {{"docProps/app.xml", App("<AppVersion></AppVersion>")},
        {"docProps/custom.xml", Custom(Prop("AppVersion", "9") + Prop("KSOProductVer", "11.8"))}},
       [](const document::Metadata& m) { EXPECT_EQ(m.AppVersion, "11.8"); }},
      {"empty names and values are left out; none left means unset",
       {{"docProps/custom.xml", Custom(Prop("", "v") + Prop("ProductName", "") +
                                       "<property name=\"X\"><vt:lpwstr/></property>")}},
       [](const document::Metadata& m) {
         EXPECT_FALSE(m.CustomProps.has_value());
         EXPECT_EQ(m.Application, "");
       }},
      {"a byte-order mark before the custom part changes nothing",
       {{"docProps/custom.xml", "\xEF\xBB\xBF" + Custom(Prop("KSOProductVer", "<b>11</b>.8"))}},
       [](const document::Metadata& m) {
         ASSERT_TRUE(m.CustomProps.has_value());
         EXPECT_EQ(m.CustomProps->at("KSOProductVer"), "11 .8");  // each tag becomes one blank
       }},
      {"a custom part in the wrong namespace is ignored",
       {{"docProps/custom.xml",
         "<Properties xmlns=\"urn:other\"><property name=\"A\"><vt:lpwstr "
         "xmlns:vt=\"v\">1</vt:lpwstr>"
         "</property></Properties>"}},
       [](const document::Metadata& m) { EXPECT_FALSE(m.CustomProps.has_value()); }},
      {"a non-integer page count makes the application part unreadable",
       {{"docProps/app.xml", App("<Pages>12.0</Pages><Company>C</Company>")}},
       [](const document::Metadata& m) {
         EXPECT_EQ(m.Company, "");
         EXPECT_EQ(m.PageCount, 1);
       }},
      {"application pages win over the word count",
       {{"docProps/app.xml", App("<Pages>12</Pages>")}},
       [](const document::Metadata& m) { EXPECT_EQ(m.PageCount, 12); }},
      {"all identifiers invalid: root and list stay empty",
       {{"word/settings.xml",
         Settings("<w:rsids><w:rsidRoot w:val=\"00A1B2C3\"/><w:rsid w:val=\"xyz\"/></w:rsids>")}},
       [](const document::Metadata& m) {
         EXPECT_EQ(m.RsidRoot, "");
         EXPECT_FALSE(m.Rsids.has_value());
       }},
      {"malformed settings are ignored",
       {{"word/settings.xml", "<w:settings><w:rsids>"}},
       [](const document::Metadata& m) { EXPECT_FALSE(m.Rsids.has_value()); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string path = dir.File("report.final.docx");
    WriteZip(path, WithParts(MinimalDocx(Para("x")), c.parts));
    auto doc = NewDocxParser(Both(), common::SystemClock()).Parse(path);
    ASSERT_OK(doc) << c.what;
    SCOPED_TRACE(c.what);
    c.check(doc->Metadata);
  }
}

TEST(DocxParserTest, PageCountFromWords) {
  struct Case {
    int words;
    std::int64_t pages;
  };
  for (const Case& c : {Case{0, 1}, Case{1700, 2}, Case{1701, 3}}) {
    ScratchDir dir;
    std::string path = dir.File("w.docx");
    WriteZip(path, MinimalDocx(c.words ? Para(Words(c.words)) : ""));
    auto doc = NewDocxParser(Both(), common::SystemClock()).Parse(path);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->Metadata.WordCount, c.words);
    EXPECT_EQ(doc->Metadata.PageCount, c.pages) << c.words;
    EXPECT_EQ(static_cast<std::int64_t>(doc->Pages.size()), c.pages);
  }
}

TEST(DocxParserTest, UnreadablePictureTakesNoNumber) {
  ScratchDir dir;
  std::string path = dir.File("m.docx");
  WriteZip(path,
           WithParts(MinimalDocx(Para("x")), {{"word/media/image1.png", "png"},
                                              {"word/media/image2.jpeg", std::string(5000, 'j')},
                                              {"word/media/image3.emf", "emf"}}));
  DocxParser p = NewDocxParser(Both(), common::SystemClock());
  p.SetMaxPartSize(4096);
  auto doc = p.Parse(path);
  ASSERT_OK(doc);
  ASSERT_EQ(doc->Images.size(), 2u);
  EXPECT_EQ(doc->Images[1].ID, "img_1");
  EXPECT_EQ(doc->Images[1].Format, "emf");
  EXPECT_EQ(p.GetImageCount(path).value_or(-1), 2);
}

TEST(DocxParserTest, PicturesShareOneBudget) {
  ScratchDir dir;
  std::string path = dir.File("many.docx");
  Entries media;
  for (int i = 0; i < 5; ++i)
    media.push_back({"word/media/p" + std::to_string(i) + ".png", std::string(1000, 'p')});
  WriteZip(path, WithParts(MinimalDocx(Para("x")), media));
  DocxParser p = NewDocxParser(Both(), common::SystemClock());
  p.SetMaxImageBytes(3500);
  auto doc = p.Parse(path);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Images.size(), 3u);
  EXPECT_EQ(doc->Metadata.ImageCount, 3);
}

TEST(DocxParserTest, ClaimedPageCountDoesNotDecideMemory) {
  ScratchDir dir;
  std::string path = dir.File("pages.docx");
  WriteZip(path, WithParts(MinimalDocx(Para("ab")),
                           {{"docProps/app.xml", App("<Pages>9000000000000000000</Pages>")}}));
  auto doc = NewDocxParser(Both(), common::SystemClock()).Parse(path);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Metadata.PageCount, 9000000000000000000);
  EXPECT_EQ(static_cast<std::int64_t>(doc->Pages.size()), docx::kMaxBuiltPages);
  EXPECT_EQ(doc->Pages[0].Content, "a");
  EXPECT_EQ(doc->Pages.back().Content, "");
}

// Overwrites a little-endian field of the local and central headers of entry `name`: `local_at`
// and `central_at` are the field's offsets in each header.
void PatchHeaders(const std::string& path, const std::string& name, std::size_t local_at,
                  std::size_t central_at, std::uint32_t value, int width) {
  auto data = common::ReadFile(path);
  ASSERT_TRUE(data.has_value());
  std::string& z = *data;
  auto put = [&](std::size_t at) {
    for (int i = 0; i < width; ++i) z[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  for (std::size_t p = 0; (p = z.find("PK\x03\x04", p)) != std::string::npos; p += 4) {
    if (z.compare(p + 30, name.size(), name) == 0) put(p + local_at);
  }
  for (std::size_t p = 0; (p = z.find("PK\x01\x02", p)) != std::string::npos; p += 4) {
    if (z.compare(p + 46, name.size(), name) == 0) put(p + central_at);
  }
  testing::WriteBytes(path, z);
}

void DeclareSize(const std::string& path, const std::string& name, std::uint32_t size) {
  PatchHeaders(path, name, 22, 24, size, 4);
}

TEST(DocxParserTest, Refusals) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::function<std::string()> make;  // returns the path
    std::string want_prefix;
  };
  auto docx_with_main = [&](const char* name, const std::string& xml) {
    Entries e = MinimalDocx("");
    e[2].second = xml;
    std::string path = dir.File(name);
    WriteZip(path, e);
    return path;
  };
  auto docx_without = [&](const char* name, const char* skip) {
    Entries e;
    for (auto& [n, d] : MinimalDocx(Para("x"))) {
      if (n != skip) e.push_back({n, d});
    }
    std::string path = dir.File(name);
    WriteZip(path, e);
    return path;
  };
  const std::string not_docx = "无法读取DOCX文件: 文件已损坏或不是DOCX文件: ";
  const Case cases[] = {
      {"a text file named .docx",
       [&] {
         testing::WriteBytes(dir.File("plain.docx"), "not a zip");
         return dir.File("plain.docx");
       },
       not_docx + "zip: not a valid zip file"},
      {"missing file", [&] { return dir.File("none.docx"); },
       "无法读取DOCX文件: open " + dir.File("none.docx") + ": no such file or directory"},
      {"empty file",
       [&] {
         testing::WriteBytes(dir.File("empty.docx"), "");
         return dir.File("empty.docx");
       },
       not_docx + "zip: not a valid zip file"},
      {"directory",
       [&] {
         ::mkdir(dir.File("folder.docx").c_str(), 0755);
         return dir.File("folder.docx");
       },
       "无法读取DOCX文件: "},
      {"missing main part", [&] { return docx_without("nomain.docx", "word/document.xml"); },
       not_docx + "docx: missing word/document.xml"},
      {"main part is no XML", [&] { return docx_with_main("junk.docx", "<<<not xml &&&"); },
       not_docx + "word/document.xml: XML syntax error"},
      {"main part is plain text", [&] { return docx_with_main("text.docx", "not xml at all"); },
       not_docx + "word/document.xml: 没有根元素"},
      {"main part cut off",
       [&] {
         return docx_with_main("open.docx",
                               "<w:document><w:body><w:p><w:pPr/><w:r><w:t>kept</w:t></w:r><w:p></w:t");
       },
       not_docx + "word/document.xml: XML syntax error"},
      {"main part with an undefined entity",
       [&] { return docx_with_main("entity.docx", "<w:document><w:body><w:p><w:r><w:t>a&nbsp;b</w:t></w:r></w:p></w:body></w:document>"); },
       not_docx + "word/document.xml: XML syntax error"},
      {"main part of another kind",
       [&] { return docx_with_main("sheet.docx", "<worksheet><sheetData/></worksheet>"); },
       not_docx + "word/document.xml: 根元素是 <worksheet>，不是 <document>"},
      {"truncated package",
       [&] {
         std::string full = dir.File("full.docx");
         WriteZip(full, MinimalDocx(Para(std::string(3000, 'x'))));
         std::string z = common::ReadFile(full).value();
         testing::WriteBytes(dir.File("cut.docx"), z.substr(0, z.size() / 2));
         return dir.File("cut.docx");
       },
       not_docx + "zip: not a valid zip file"},
      {"main part with an unknown compression method",
       [&] {
         std::string path = dir.File("method.docx");
         WriteZip(path, MinimalDocx(Para("x")));
         PatchHeaders(path, "word/document.xml", 8, 10, 99, 2);
         return path;
       },
       not_docx + "zip: "},
      {"main part declared at several GiB",
       [&] {
         std::string path = dir.File("huge.docx");
         WriteZip(path, MinimalDocx(Para("x")));
         DeclareSize(path, "word/document.xml", 0xF0000000u);
         return path;
       },
       "无法读取DOCX文件: 压缩包条目 word/document.xml 过大（4026531840 字节，上限"},
  };
  for (const auto& c : cases) {
    std::string path = c.make();
    auto doc = NewDocxParser(Both(), common::SystemClock()).Parse(path);
    ASSERT_FALSE(doc.has_value()) << c.what;
    EXPECT_TRUE(doc.error().message().starts_with(c.want_prefix))
        << c.what << ": " << doc.error().message();
  }
}

TEST(DocxParserTest, RealEntryAboveTheCapIsRefused) {
  ScratchDir dir;
  std::string path = dir.File("bomb.docx");
  WriteZip(path, MinimalDocx(Para(std::string(200000, 'a'))));  // deflates to a few hundred bytes
  DocxParser p = NewDocxParser(Both(), common::SystemClock());
  p.SetMaxPartSize(64 * 1024);
  auto doc = p.Parse(path);
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(
      doc.error().message().starts_with("无法读取DOCX文件: 压缩包条目 word/document.xml 过大（200209 字节，上限 65536 字节）"))
      << doc.error().message();
}

TEST(DocxParserTest, FailureInsideTheReadingIsCaughtAndLogged) {
  ScratchDir dir;
  std::string path = dir.File("boom.docx");
  WriteZip(path, MinimalDocx(Para("x")));
  DocxParser p = NewDocxParser(Both(), common::SystemClock());
  std::vector<int> seen;
  p.SetProgressCallback([&](const std::string&, int pct, const std::string&) {
    seen.push_back(pct);
    if (pct == 60) throw std::runtime_error("boom");
  });
  auto doc = p.Parse(path);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "DOCX解析失败: boom");
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 40, 60}));
  auto entries = log::GetLogger()->GetEntriesByCategory("DOCX_PARSER", 10);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].Level, "ERROR");
  EXPECT_EQ(entries[0].Message, "DOCX解析时发生panic");
  EXPECT_EQ(entries[0].fields.at("filePath").ToString(), path);
  EXPECT_EQ(entries[0].fields.at("panic").ToString(), "boom");
  EXPECT_FALSE(entries[0].fields.at("stack").ToString().empty());
}

TEST(DocxParserTest, StreamAndSideOperations) {
  ScratchDir dir;
  std::string path = dir.File("s.docx");
  WriteZip(path,
           WithParts(MinimalDocx(Para("a &amp; b") + Para("  c  ")), {{"word/media/i.png", "p"}}));
  DocxParser p = NewDocxParser(Both(), common::SystemClock());
  int calls = 0;
  auto st = p.ParseStream(path, [&](const TextChunk& c) -> common::Status {
    ++calls;
    EXPECT_EQ(c.PageNo, 1);
    EXPECT_EQ(c.Content, "a & b\nc");
    EXPECT_EQ(c.Images.size(), 1u);
    return common::Fail("stop here");
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "stop here");

  EXPECT_TRUE(p.Validate(path).has_value());
  testing::WriteBytes(dir.File("no.docx"), "xx");
  auto bad = p.Validate(dir.File("no.docx"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("无效的DOCX文件: ")) << bad.error().message();

  auto raw = p.ExtractRawText(path);
  ASSERT_TRUE(raw.has_value());
  EXPECT_NE(raw->find("<w:t>a & b</w:t>"), std::string::npos);
  auto paras = p.ExtractTextByParagraphs(path);
  ASSERT_TRUE(paras.has_value());
  EXPECT_EQ(paras->size(), 1u);  // the main part is a single line of XML

  EXPECT_TRUE(p.Supports("docx"));
  EXPECT_FALSE(p.Supports("DOCX"));
  EXPECT_EQ(p.SupportedFormats(), std::vector<std::string>{"docx"});
}

TEST(NormalizeRsidValTest, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  const Case cases[] = {{"00a1b2c3", "00A1B2C3"},   {" 00FF00FF\t", "00FF00FF"},
                        {"12345", std::nullopt},    {"00A1B2C3D", std::nullopt},
                        {"0011223G", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(normalizeRsidVal(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace veltrane::parser
