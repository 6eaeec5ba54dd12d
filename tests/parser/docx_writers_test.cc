// DOCX files as programs other than Word write them, and Word's own text boxes and imported
// chunks: every bid is read whole, once, whatever prefixes and parts its writer chose.
#include <gtest/gtest.h>

#include <functional>

#include "common/file_util.h"
#include "parser/docx_parser.h"
#include "parser/html_text.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/text.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

using testing::Entries;
using testing::MinimalDocx;
using testing::ScratchDir;
using testing::Words;

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The namespaces Word 2016 declares on the root of word/document.xml.
std::string WordRoot(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document "
                     "xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
                     "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                     "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                     "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                     "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                     "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" xmlns:w=\"") +
         kW +
         "\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
         "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
         "mc:Ignorable=\"w14 wp14\"><w:body>" +
         body +
         "<w:sectPr w:rsidR=\"00A1B2C3\"><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

std::string WordPara(const std::string& text) {
  return "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r>"
         "<w:rPr><w:rFonts w:hint=\"eastAsia\"/></w:rPr><w:t>" +
         text + "</w:t></w:r></w:p>";
}

// A text box as Word stores it: the drawing for readers that know it, the same text again in
// VML for those that do not.
std::string WordTextBox(const std::string& text) {
  const std::string content = "<w:txbxContent>" + WordPara(text) + "</w:txbxContent>";
  return "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor distT=\"0\" "
         "distB=\"0\" simplePos=\"0\" relativeHeight=\"251659264\" behindDoc=\"0\" locked=\"0\" "
         "layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/><wp:extent cx=\"2360930\" "
         "cy=\"1404620\"/><wp:docPr id=\"217\" name=\"文本框 2\"/><a:graphic "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
         "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp><wps:cNvSpPr "
         "txBox=\"1\"><a:spLocks noChangeArrowheads=\"1\"/></wps:cNvSpPr><wps:spPr bwMode=\"auto\"/><wps:txbx>" +
         content +
         "</wps:txbx><wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"square\"><a:spAutoFit/></wps:bodyPr></wps:wsp>"
         "</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shapetype "
         "id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"/><v:shape "
         "id=\"文本框 2\" o:spid=\"_x0000_s1026\" type=\"#_x0000_t202\" style=\"position:absolute\"><v:textbox "
         "style=\"mso-fit-shape-to-text:t\">" +
         content + "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
}


Entries WithMain(const std::string& main_part) {
  Entries e = MinimalDocx("");
  for (auto& [name, data] : e) {
    if (name == "word/document.xml") data = main_part;
  }
  return e;
}

common::Result<document::Document> Read(const ScratchDir& dir, const std::string& name, const Entries& entries) {
  const std::string path = dir.File(name);
  testing::WriteZip(path, entries);
  return NewDocxParser(ParseOptions{true, true, 0, 0}, common::SystemClock()).Parse(path);
}

TEST(DocxWritersTest, ElementsAreKnownByTheirNamespaceWhateverThePrefix) {
  const std::string w = kW;
  struct Case {
    const char* writer;
    std::string main_part;
    std::string want;
  };
  const Case cases[] = {
      {"Word, w: on the root", WordRoot(WordPara("第一段") + WordPara("second")), "第一段\nsecond"},
      // xml.etree.ElementTree.tostring of a parsed part.
      {"ElementTree, ns0: on the root",
       "<?xml version='1.0' encoding='UTF-8'?>\n<ns0:document xmlns:ns0=\"" + w +
           "\"><ns0:body><ns0:p><ns0:pPr><ns0:jc ns0:val=\"center\" /></ns0:pPr><ns0:r><ns0:t "
           "xml:space=\"preserve\">投标人 甲</ns0:t></ns0:r></ns0:p><ns0:p><ns0:r><ns0:t>second</ns0:t></ns0:r>"
           "</ns0:p><ns0:sectPr /></ns0:body></ns0:document>",
       "投标人 甲\nsecond"},
      {"ElementTree with the default namespace registered",
       "<?xml version='1.0' encoding='UTF-8'?>\n<document xmlns=\"" + w +
           "\"><body><p><pPr><jc val=\"center\" /></pPr><r><t xml:space=\"preserve\">投标人 乙</t></r></p><p><r>"
           "<t>second</t></r></p><tbl><tr><tc><p><r><t>cell</t></r></p></tc></tr></tbl><sectPr /></body></document>",
       "投标人 乙\nsecond\ncell"},
      // "w" is taken by another vocabulary; its t elements are no text.
      {"w: bound to another namespace",
       "<x:document xmlns:x=\"" + w +
           "\" xmlns:w=\"urn:example:other\"><x:body><x:p><x:r><x:t>real</x:t></x:r><w:t>decoy</w:t></x:p>"
           "</x:body></x:document>",
       "real"},
      {"declared on the body instead of the root",
       "<w:document><w:body xmlns:w=\"" + w + "\"><w:p><w:r><w:t>late</w:t></w:r></w:p></w:body></w:document>",
       "late"},
      {"the default namespace and a prefix both bound",
       "<document xmlns=\"" + w + "\" xmlns:w=\"" + w +
           "\"><body><p><r><t>one</t></r></p><w:p><w:r><w:t>two</w:t></w:r></w:p></body></document>",
       "one\ntwo"},
      {"the prefix bound again on an inner element",
       "<w:document xmlns:w=\"" + w + "\"><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p><q:p xmlns:q=\"" + w +
           "\" xmlns:w=\"urn:example:other\"><q:r><q:t>b</q:t><w:t>decoy</w:t></q:r></q:p></w:body></w:document>",
       "a\nb"},
      // Tools that splice a paragraph into a Word document declare its namespace on it.
      {"a paragraph spliced in under ns0: declared on itself",
       WordRoot(WordPara("前文") + "<ns0:p xmlns:ns0=\"" + w +
                "\"><ns0:pPr><ns0:jc ns0:val=\"left\"/></ns0:pPr><ns0:r><ns0:t>插入的段落</ns0:t></ns0:r></ns0:p>" +
                WordPara("后文")),
       "前文\n插入的段落\n后文"},
      {"a paragraph spliced in under the default namespace declared on itself",
       WordRoot(WordPara("前文") + "<p xmlns=\"" + w + "\"><pPr/><r><t>默认命名空间的段落</t></r></p>" +
                WordPara("后文")),
       "前文\n默认命名空间的段落\n后文"},
      {"a run spliced in with its own prefix inside a w: paragraph",
       WordRoot("<w:p><w:r><w:t>甲</w:t></w:r><x:r xmlns:x=\"" + w + "\"><x:t>乙</x:t></x:r></w:p>"),
       "甲乙"},
      {"Strict Open XML",
       "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p><w:r><w:t>strict"
       "</w:t></w:r></w:p></w:body></w:document>",
       "strict"},
  };
  ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    auto doc = Read(dir, "bid" + std::to_string(n++) + ".docx", WithMain(c.main_part));
    ASSERT_OK(doc) << c.writer;
    EXPECT_EQ(doc->Content, c.want) << c.writer;
    EXPECT_GT(doc->Metadata.WordCount, 0) << c.writer;
  }
}

TEST(DocxWritersTest, TextThatIsThereButCannotBeReadIsAnErrorNotAnEmptyBid) {
  ScratchDir dir;
  // A misspelt namespace: the writer's elements belong to no vocabulary this reader knows.
  auto unread = Read(dir, "unknown.docx",
                     WithMain("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/mian\">"
                              "<w:body><w:p><w:r><w:t>投标函</w:t></w:r></w:p></w:body></w:document>"));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(),
            "无法读取DOCX文件: 文件已损坏或不是DOCX文件: word/document.xml 中有文字，但未读出任何文字："
            "文字元素不属于可识别的 WordprocessingML 命名空间");

  // A document that holds only a picture is read, with no words.
  auto blank = Read(dir, "picture.docx", WithMain(WordRoot("<w:p><w:r><w:drawing/></w:r></w:p>")));
  ASSERT_OK(blank);
  EXPECT_EQ(blank->Content, "");
  EXPECT_EQ(blank->Metadata.WordCount, 0);
}

TEST(DocxWritersTest, AlternateContentIsReadOnce) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"Word's text box: the drawing, not its VML copy", WordPara("正文") + WordTextBox("框内 文字"),
       "正文\n框内 文字"},
      {"a fallback alone is read",
       "<w:p><w:r><mc:AlternateContent><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
           WordPara("only fallback") + "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>"
           "</mc:AlternateContent></w:r></w:p>",
       "only fallback"},
      {"of two choices the first",
       "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>first</w:t></mc:Choice><mc:Choice "
       "Requires=\"w14\"><w:t>second</w:t></mc:Choice><mc:Fallback><w:t>fallback</w:t></mc:Fallback>"
       "</mc:AlternateContent></w:r></w:p>",
       "first"},
      {"a text box inside a text box",
       "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:txbxContent>" + WordPara("outer") +
           WordTextBox("inner") + "</w:txbxContent></mc:Choice><mc:Fallback><w:txbxContent>" + WordPara("outer") +
           WordTextBox("inner") + "</w:txbxContent></mc:Fallback></mc:AlternateContent></w:r></w:p>" +
           WordPara("after"),
       "outer\ninner\nafter"},
  };
  ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    auto doc = Read(dir, "box" + std::to_string(n++) + ".docx", WithMain(WordRoot(c.body)));
    ASSERT_OK(doc) << c.what;
    EXPECT_EQ(doc->Content, c.want) << c.what;
  }

  // A text box of 105 words counts 105, not 210.
  auto box = Read(dir, "words.docx", WithMain(WordRoot(WordTextBox(Words(105)))));
  ASSERT_OK(box);
  EXPECT_EQ(box->Metadata.WordCount, 105);
}

// The package of a bid whose body imports chunks, with the chunks' parts and content types.
Entries WithChunks(const std::string& body, const Entries& chunks, const std::string& types,
                   const std::string& relationships) {
  Entries e = WithMain(WordRoot(body));
  for (auto& [name, data] : e) {
    if (name == "[Content_Types].xml") data.insert(data.find("</Types>"), types);
    if (name == "word/_rels/document.xml.rels") data.insert(data.find("</Relationships>"), relationships);
  }
  e.insert(e.end(), chunks.begin(), chunks.end());
  return e;
}

std::string ChunkRel(const std::string& id, const std::string& target) {
  return "<Relationship Id=\"" + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk\" Target=\"" + target +
         "\"/>";
}

TEST(DocxWritersTest, ImportedChunksAreReadWhereTheyStand) {
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>标题不是正文</title><style>p{margin:0}</style>"
      "</head><body><h1>第三章 技术方案</h1><p>甲方 &amp; 乙方\n共同确认</p><table><tr><td>单价</td><td>"
      "1,200.00</td></tr></table><script>var x = 1;</script></body></html>";
  const std::string chunk_part = WordRoot(WordPara("来自分块的段落"));
  ScratchDir dir;
  // A whole DOCX kept as the chunk, as document assemblers merge bids, and one that is no package.
  testing::WriteZip(dir.path() + "/inner.docx", MinimalDocx(testing::Para("嵌入文档的正文")));
  const Entries parts = {{"word/afchunk1.htm", html},
                         {"word/chunk2.txt", "\xEF\xBB\xBF纯文本第一行\r\n第二行"},
                         {"word/chunk3.xml", chunk_part},
                         {"word/chunk4.rtf", "{\\rtf1\\ansi 不读的内容}"},
                         {"word/chunk5.docx", common::ReadFile(dir.path() + "/inner.docx").value()},
                         {"word/chunk6.docx", "not a package"}};
  const std::string types =
      "<Default Extension=\"htm\" ContentType=\"text/html\"/><Default Extension=\"txt\" ContentType=\"text/plain\"/>"
      "<Override PartName=\"/word/chunk3.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Default Extension=\"rtf\" ContentType=\"application/rtf\"/>"
      "<Default Extension=\"docx\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document\"/>";
  const std::string rels = ChunkRel("rIdHtml", "afchunk1.htm") + ChunkRel("rIdTxt", "chunk2.txt") +
                           ChunkRel("rIdXml", "/word/chunk3.xml") + ChunkRel("rIdRtf", "chunk4.rtf") +
                           ChunkRel("rIdDocx", "chunk5.docx") + ChunkRel("rIdBad", "chunk6.docx");
  const std::string body = WordPara("前文") + "<w:altChunk r:id=\"rIdHtml\"/>" + WordPara("中间") +
                           "<w:altChunk r:id=\"rIdTxt\"/><w:altChunk r:id=\"rIdXml\"/><w:altChunk r:id=\"rIdRtf\"/>" +
                           "<w:altChunk r:id=\"rIdDocx\"/><w:altChunk r:id=\"rIdBad\"/>" + WordPara("后文");
  auto doc = Read(dir, "chunks.docx", WithChunks(body, parts, types, rels));
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content,
            "前文\n第三章 技术方案\n甲方 & 乙方 共同确认\n单价\n1,200.00\n中间\n纯文本第一行\n第二行\n来自分块的段落\n"
            "嵌入文档的正文\n后文");
  ASSERT_EQ(doc->Warnings.size(), 2u);
  EXPECT_EQ(doc->Warnings[0], "文档中嵌入的RTF内容（word/chunk4.rtf）未读取，其中的文字不参与比对");
  EXPECT_EQ(doc->Warnings[1], "嵌入的DOCX内容 word/chunk6.docx 无法读取: zip: not a valid zip file");
}

// A chunk's text in another encoding is read as a text file would be, after the charset its
// page declares; the GB labels name GB18030. Passages of Debian's Chinese manual pages.
TEST(DocxWritersTest, ChunksInOtherEncodingsAreReadAsTextFilesAre) {
  const std::string man = "man 是系统的手册分页程序。指定给 man 的页选项通常是程序、工具或函数名。";
  const std::string chfn = "chfn 是用來改變你的 finger 訊息。訊息是存放在 /etc/passwd 檔案中。";
  const std::string pasted = "版权所有\u00A0©\u00A02024，man\u00A0手册页。";
  const auto page = [](const std::string& head, const std::string& text) {
    return "<html><head>" + head + "<title>man</title></head><body><p>" + text + "</p></body></html>";
  };
  struct Case {
    const char* what;
    std::string part;  // word/chunk.txt or word/chunk.htm
    std::string bytes;
    std::string want;     // the chunk's text
    std::string warning;  // "" for none
  };
  const Case cases[] = {
      {"a text chunk in GBK", "chunk.txt", testing::Encode(man, "GBK"), man, ""},
      {"a page in GBK that declares no charset", "chunk.htm", testing::Encode(page("", man), "GBK"), man, ""},
      {"a page in UTF-16 with a mark", "chunk.htm", "\xFF\xFE" + testing::Encode(page("", man), "UTF-16LE"), man,
       ""},
      {"a page that declares big5", "chunk.htm",
       testing::Encode(page("<meta charset=\"big5\">", chfn), "BIG5"), chfn, ""},
      {"a page that declares gb2312, with GB18030's four-byte forms", "chunk.htm",
       testing::Encode(page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">", pasted),
                       "GB18030"),
       "版权所有 © 2024，man 手册页。", ""},  // the reader folds no-break spaces
      // A page saved again in UTF-8 whose declaration was left as it stood.
      {"a page in UTF-8 that declares gb2312", "chunk.htm", page("<meta charset=\"gb2312\">", man), man, ""},
      {"a text chunk in UTF-8 with a stray byte", "chunk.txt", man + "\xFF", man + "\uFFFD",
       "嵌入内容 word/chunk.txt 中有 1 处字节无法按 UTF-8 解码，已替换为 U+FFFD（第 1 行）"},
      {"a text chunk that is no text", "chunk.txt", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16), "",
       "嵌入内容 word/chunk.txt 无法读取: 文件内容不是 UTF-8、GBK 或 UTF-16 编码的文本"},
  };
  const std::string types =
      "<Default Extension=\"htm\" ContentType=\"text/html\"/><Default Extension=\"txt\" ContentType=\"text/plain\"/>";
  const std::string body = WordPara("前文") + "<w:altChunk r:id=\"rIdChunk\"/>" + WordPara("后文");
  ScratchDir dir;
  for (const Case& c : cases) {
    const Entries parts = {{"word/" + c.part, c.bytes}};
    auto doc = Read(dir, "chunk.docx", WithChunks(body, parts, types, ChunkRel("rIdChunk", c.part)));
    ASSERT_OK(doc) << c.what;
    EXPECT_EQ(doc->Content, c.want.empty() ? "前文\n后文" : "前文\n" + c.want + "\n后文") << c.what;
    EXPECT_EQ(doc->Warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.what;
  }
}

constexpr const char* kMainType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

std::string RelationshipsXml(const std::string& relationships) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         relationships + "</Relationships>";
}

std::string Override(const std::string& part, const std::string& type) {
  return "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
}

// Parts word/chunk<from>.xml .. word/chunk<to>.xml, each a paragraph "第N层" that imports the
// next, as a document assembler that merges merged documents writes them.
void AddChunkChain(Entries& parts, std::string& types, int from, int to) {
  for (int n = from; n <= to; ++n) {
    const std::string name = "chunk" + std::to_string(n) + ".xml";
    std::string body = WordPara("第" + std::to_string(n) + "层");
    if (n < to) {
      body += "<w:altChunk r:id=\"rIdNext\"/>";
      parts.push_back({"word/_rels/" + name + ".rels",
                       RelationshipsXml(ChunkRel("rIdNext", "chunk" + std::to_string(n + 1) + ".xml"))});
    }
    parts.push_back({"word/" + name, WordRoot(body)});
    types += Override("word/" + name, kMainType);
  }
}

TEST(DocxWritersTest, ChunksInsideChunksAreFollowedToABoundedDepthAndReadOnce) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::function<void(Entries& parts, std::string& types, std::string& rels, std::string& body)> build;
    std::string want;
    std::vector<std::string> warnings;
  };
  const std::string main_rels = ChunkRel("rId1", "chunk1.xml");
  const std::string import_first = "<w:altChunk r:id=\"rId1\"/>";
  const Case cases[] = {
      {"a chunk in a chunk in a chunk",
       [&](Entries& parts, std::string& types, std::string& rels, std::string& body) {
         AddChunkChain(parts, types, 1, 3);
         rels = main_rels;
         body = WordPara("正文") + import_first;
       },
       "正文\n第1层\n第2层\n第3层\n后文",
       {}},
      {"chunks nested ten deep: eight are read",
       [&](Entries& parts, std::string& types, std::string& rels, std::string& body) {
         AddChunkChain(parts, types, 1, 10);
         rels = main_rels;
         body = WordPara("正文") + import_first;
       },
       "正文\n第1层\n第2层\n第3层\n第4层\n第5层\n第6层\n第7层\n第8层\n后文",
       {"嵌入内容 word/chunk9.xml 嵌套超过 8 层，未读取"}},
      {"a chunk that imports the main part again",
       [&](Entries& parts, std::string& types, std::string& rels, std::string& body) {
         parts.push_back({"word/back.xml", WordRoot(WordPara("分块") + "<w:altChunk r:id=\"rIdBack\"/>")});
         parts.push_back({"word/_rels/back.xml.rels", RelationshipsXml(ChunkRel("rIdBack", "document.xml"))});
         types += Override("word/back.xml", kMainType);
         rels = ChunkRel("rId1", "back.xml") + ChunkRel("rIdSelf", "/word/document.xml");
         body = WordPara("正文") + import_first + "<w:altChunk r:id=\"rIdSelf\"/>";
       },
       "正文\n分块\n后文",
       {"嵌入内容 word/document.xml 指回正在读取的部件，未再次读取"}},
      {"a whole DOCX kept as a chunk, whose body imports HTML and itself",
       [&](Entries& parts, std::string& types, std::string& rels, std::string& body) {
         Entries inner = WithChunks(WordPara("嵌入文档") + "<w:altChunk r:id=\"rIdH\"/><w:altChunk r:id=\"rIdMe\"/>",
                                    {{"word/part.htm", "<html><body><p>嵌入文档里的网页</p></body></html>"}},
                                    "<Default Extension=\"htm\" ContentType=\"text/html\"/>",
                                    ChunkRel("rIdH", "part.htm") + ChunkRel("rIdMe", "document.xml"));
         testing::WriteZip(dir.File("inner.docx"), inner);
         parts.push_back({"word/merged.docx", common::ReadFile(dir.File("inner.docx")).value()});
         types += "<Default Extension=\"docx\" "
                  "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document\"/>";
         rels = ChunkRel("rId1", "merged.docx");
         body = WordPara("正文") + import_first;
       },
       "正文\n嵌入文档\n嵌入文档里的网页\n后文",
       {"嵌入内容 word/merged.docx 中的 word/document.xml 指回正在读取的部件，未再次读取"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entries parts;
    std::string types, rels, body;
    c.build(parts, types, rels, body);
    auto doc = Read(dir, "nested" + std::to_string(n++) + ".docx", WithChunks(body + WordPara("后文"), parts, types, rels));
    ASSERT_OK(doc);
    EXPECT_EQ(doc->Content, c.want);
    EXPECT_EQ(doc->Warnings, c.warnings);
  }
}

// An HTML page as an HTML editor saves one: a head with a style sheet, paragraphs of text.
std::string HtmlPage(const std::string& paragraph, int paragraphs) {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>p{margin:0}</style></head><body>";
  for (int i = 0; i < paragraphs; ++i) html += "<p>" + paragraph + std::to_string(i) + "</p>";
  return html + "</body></html>";
}

TEST(DocxWritersTest, APartNamedManyTimesIsReadOnce) {
  // A 7 KB package that named one page 3,000 times was stored with 3,000 copies of its text.
  const std::string page = HtmlPage("技术方案第", 40);
  std::string body = WordPara("正文");
  for (int i = 0; i < 3'000; ++i) body += "<w:altChunk r:id=\"rIdPage\"/>";
  ScratchDir dir;
  auto doc = Read(dir, "repeated.docx",
                  WithChunks(body + WordPara("后文"), {{"word/page.htm", page}},
                             "<Default Extension=\"htm\" ContentType=\"text/html\"/>", ChunkRel("rIdPage", "page.htm")));
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content, "正文\n" + HtmlToText(page) + "\n后文");
  EXPECT_EQ(doc->Warnings, std::vector<std::string>{
                               "嵌入内容 word/page.htm 被引用 3000 次，其文字只读取一次，重复的引用不再计入"});

  // Thousands of chunks that name nothing are listed up to a bound and counted past it.
  std::string broken = WordPara("正文");
  for (int i = 0; i < 3'000; ++i) broken += "<w:altChunk r:id=\"rIdNone" + std::to_string(i) + "\"/>";
  auto unnamed = Read(dir, "broken.docx", WithChunks(broken, {}, "", ""));
  ASSERT_OK(unnamed);
  EXPECT_EQ(unnamed->Content, "正文");
  ASSERT_EQ(unnamed->Warnings.size(), 51u);
  EXPECT_EQ(unnamed->Warnings.front(), "嵌入内容 rIdNone0 没有对应的关系，未读取");
  EXPECT_EQ(unnamed->Warnings.back(), "另有 2950 处嵌入内容的问题未逐一列出");
}

TEST(DocxWritersTest, AHostilePackagePastTheDocumentBudgetIsRefused) {
  struct Case {
    const char* what;
    int chunks;
    int paragraphs;  // of each chunk's page
    const char* refusal;
  };
  const Case cases[] = {
      // Each page inflates from a few KB to 150 KB: 75 MB of text from a small file.
      {"500 different pages of 150 KB text", 500, 8'000, "文档内容过于复杂（读出的文字超过 67108864 字节），已拒绝解析"},
      {"10,001 different small pages", 10'001, 1, "文档内容过于复杂（读取的部件超过 10000 个），已拒绝解析"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entries parts;
    std::string rels, body = WordPara("正文");
    for (int i = 0; i < c.chunks; ++i) {
      const std::string id = "rIdC" + std::to_string(i);
      parts.push_back({"word/c" + std::to_string(i) + ".htm", HtmlPage("第" + std::to_string(i) + "页内容", c.paragraphs)});
      rels += ChunkRel(id, "c" + std::to_string(i) + ".htm");
      body += "<w:altChunk r:id=\"" + id + "\"/>";
    }
    auto doc = Read(dir, "hostile.docx",
                    WithChunks(body, parts, "<Default Extension=\"htm\" ContentType=\"text/html\"/>", rels));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), std::string("无法读取DOCX文件: ") + c.refusal);
  }
}

TEST(DocxWritersTest, AMainPartWithoutRelationshipsIsComplete) {
  Entries e;
  for (auto& part : MinimalDocx(testing::Para("无关系部件的正文"))) {
    if (part.first != "word/_rels/document.xml.rels") e.push_back(part);
  }
  ScratchDir dir;
  auto doc = Read(dir, "norels.docx", e);
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content, "无关系部件的正文");
  EXPECT_TRUE(doc->Warnings.empty());
}

}  // namespace
}  // namespace veltrane::parser
