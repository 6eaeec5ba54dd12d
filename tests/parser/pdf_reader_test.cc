/*
 * Writes small PDFs with known text, pictures and properties to a scratch directory and checks
 * what PDFParser gives back for them. The kind found from the first pages steers the rest:
 * editable and double-layer files yield text page by page, while scanned ones yield only their
 * pictures. Page fixtures mostly go through WritePdf; tests that need a form object or an
 * information dictionary drive PdfBuilder themselves. Later tests cover streaming, error messages,
 * use from several threads and the accepted format word.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/error.h"
#include "common/file_util.h"
#include "parser/pdf/pdf_parser.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

using testing::PdfBuilder;
using testing::PdfImageSpec;
using testing::ScratchDir;

// The second switch governs the information dictionary: tests that turn it off expect an empty
// title and author. The null at the end means no cancel check is set.
const ParseOptions kAll{true, true, 0, 0, nullptr};

// One pixel of 8-bit gray takes exactly one byte of data; a change of size or depth needs the data
// changed with it.
PdfImageSpec GrayPixel() { return PdfImageSpec{1, 1, 8, "/DeviceGray", "", std::string(1, '\x80'), ""}; }

// One page of a fixture: its text lines and whether it draws a picture.
struct PageSpec {
  std::vector<std::string> lines;
  bool picture = false;
};

// The picture is created once and shared by the pages that draw it, so a file with three picture
// pages still holds a single picture object. The scanned test relies on this when it expects one
// image.
std::string WritePdf(const ScratchDir& dir, const std::string& name, const std::vector<PageSpec>& pages) {
  PdfBuilder b;
  QPDFObjectHandle img = b.Image(GrayPixel());
  for (const PageSpec& p : pages) {
    std::string content = p.lines.empty() ? "" : testing::TextContent(p.lines);
    std::map<std::string, QPDFObjectHandle> xo;
    if (p.picture) {
      // The drawing operators and the /Im0 entry belong together: the content refers to the
      // picture by that resource name.
      content += testing::PictureContent();
      xo["/Im0"] = img;
    }
    b.AddPage(content, xo);
  }
  const std::string path = dir.File(name);
  b.Write(path);
  return path;
}

TEST(PdfReaderTest, ClassifiesByTheFirstThreePages) {
  struct Case {
    const char* name;
    std::vector<PageSpec> pages;
    PDFType want;
  };
  // Text and pictures are gathered over the pages looked at, not judged page by page: text on page
  // 1 and a picture on page 2 make a double layer. Finding neither counts as editable. The last
  // two cases put the odd page fourth, where it must not change the answer.
  const std::vector<Case> cases = {
      {"text", {{{"Hello"}, false}}, kPDFTypeEditable},
      {"picture only", {{{}, true}}, kPDFTypeScanned},
      {"text over picture", {{{"Hello"}, true}}, kPDFTypeDoubleLayer},
      {"text then picture page", {{{"Hello"}, false}, {{}, true}}, kPDFTypeDoubleLayer},
      {"neither", {{{}, false}, {{}, false}}, kPDFTypeEditable},
      {"picture on page 4 only", {{{"a"}, false}, {{"b"}, false}, {{"c"}, false}, {{}, true}}, kPDFTypeEditable},
      {"text on page 4 only", {{{}, true}, {{}, true}, {{}, true}, {{"late"}, false}}, kPDFTypeScanned},
  };
  ScratchDir dir;
  PDFParser parser(kAll, common::SystemClock());
  for (const Case& c : cases) {
    const std::string path = WritePdf(dir, "c.pdf", c.pages);
    auto kind = parser.DetectPDFType(path);
    ASSERT_OK(kind) << c.name;
    EXPECT_EQ(*kind, c.want) << c.name;
  }
}

// The page itself only invokes /Fm0; the picture sits in the form's own resources. Detection has
// to follow the form, or it would find neither text nor picture and answer editable.
TEST(PdfReaderTest, PictureInsideAFormObjectCountsForTheKind) {
  ScratchDir dir;
  PdfBuilder b;
  QPDFObjectHandle img = b.Image(GrayPixel());
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&b.pdf(), testing::PictureContent());
  // This replaces the whole stream dictionary, so it has to come before /Resources is added below;
  // the other way round the resources would be lost.
  form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>"));
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Im0", img);
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  res.replaceKey("/XObject", xo);
  form.getDict().replaceKey("/Resources", res);
  b.AddPage("/Fm0 Do\n", {{"/Fm0", form}});
  b.Write(dir.File("form.pdf"));

  auto kind = PDFParser(kAll, common::SystemClock()).DetectPDFType(dir.File("form.pdf"));
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, kPDFTypeScanned);
}

TEST(PdfReaderTest, EditableRoadFillsTextPagesAndCounts) {
  ScratchDir dir;
  const std::string path = WritePdf(dir, "bid.pdf", {{{"Hello World", "Second line"}, false}, {{"Page two"}, false}});
  auto doc = PDFParser(kAll, common::SystemClock()).Parse(path);
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Name, "bid.pdf");
  EXPECT_EQ(doc->Path, path);
  EXPECT_EQ(doc->Format, "pdf");
  EXPECT_EQ(document::ParseStatusText(doc->Status), "done");
  EXPECT_GT(doc->Size, 0);
  EXPECT_FALSE(doc->ParsedAt.IsZero());
  // Short lines are paragraphs of their own; each page holds the lines drawn on it.
  EXPECT_EQ(doc->Content, "Hello World\nSecond line\nPage two");
  ASSERT_EQ(doc->Pages.size(), 2u);
  EXPECT_EQ(doc->Pages[0].Content, "Hello World\nSecond line");
  EXPECT_EQ(doc->Pages[1].Content, "Page two");
  EXPECT_EQ(doc->Metadata.PageCount, 2);
  // Hello, World, Second, line, Page and two: the line and page breaks separate words as blanks
  // do.
  EXPECT_EQ(doc->Metadata.WordCount, 6);
  EXPECT_EQ(doc->Metadata.ImageCount, 0);
}

// The kind is settled by the first three pages, all pictures, so the text on page 4 is never
// extracted. The page count still covers all four pages although Pages stays empty.
TEST(PdfReaderTest, ScannedRoadReadsNoTextAtAll) {
  ScratchDir dir;
  const std::string path = WritePdf(dir, "scan.pdf", {{{}, true}, {{}, true}, {{}, true}, {{"late text"}, false}});
  auto doc = PDFParser(kAll, common::SystemClock()).Parse(path);
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content, "");
  EXPECT_TRUE(doc->Pages.empty());
  EXPECT_EQ(doc->Metadata.PageCount, 4);
  EXPECT_EQ(doc->Metadata.WordCount, 0);
  ASSERT_EQ(doc->Images.size(), 1u);  // the same picture object on three pages
  EXPECT_EQ(doc->Metadata.ImageCount, 1);
  EXPECT_EQ(document::ParseStatusText(doc->Status), "done");
}

TEST(PdfReaderTest, DoubleLayerProducerYieldsToTheInformationDictionary) {
  ScratchDir dir;
  auto write = [&](const std::string& name, bool with_producer) {
    // A new builder for each file, with its own picture, because a qpdf object belongs to the
    // document it was made in.
    PdfBuilder b;
    QPDFObjectHandle img = b.Image(GrayPixel());
    b.AddPage(testing::TextContent({"layer"}) + testing::PictureContent(), {{"/Im0", img}});
    if (with_producer) b.SetInfo({{"/Producer", "(Scanner 9)"}});
    b.Write(dir.File(name));
    return dir.File(name);
  };
  struct Case {
    bool producer_in_file;
    bool metadata;
    const char* want;
  };
  // Without metadata the reader's own label stays as producer. With metadata the dictionary
  // decides, even when it has no producer: the third case expects an empty string, not the label.
  for (const Case c : {Case{true, false, "双层PDF"}, Case{true, true, "Scanner 9"}, Case{false, true, ""}}) {
    const std::string path = write("dl.pdf", c.producer_in_file);
    auto doc = PDFParser(ParseOptions{true, c.metadata, 0, 0}, common::SystemClock()).Parse(path);
    ASSERT_OK(doc);
    EXPECT_EQ(doc->Metadata.Producer, c.want) << c.producer_in_file << c.metadata;
    EXPECT_EQ(doc->Metadata.PageCount, 1);
    EXPECT_EQ(doc->Metadata.WordCount, 1);
    EXPECT_EQ(doc->Metadata.ImageCount, 1);
  }
}

TEST(PdfReaderTest, InformationPropertiesFillTheMetadata) {
  ScratchDir dir;
  PdfBuilder b;
  b.AddPage(testing::TextContent({"x"}));
  // The title in UTF-16BE with a byte-order mark, as many writers store non-Latin text.
  b.SetInfo({{"/Title", "<FEFF62DB680765876587>"},
             {"/Author", "(Zhang San)"},
             {"/Producer", "(Writer 7)"},
             {"/Creator", "(Ignored Tool)"},
             {"/CreationDate", "(D:20240102030405+08'00')"},
             {"/ModDate", "(D:2024)"}});
  b.Write(dir.File("info.pdf"));

  auto doc = PDFParser(kAll, common::SystemClock()).Parse(dir.File("info.pdf"));
  ASSERT_OK(doc);
  const document::Metadata& m = doc->Metadata;
  EXPECT_EQ(m.Title, "招标文文");
  EXPECT_EQ(m.Author, "Zhang San");
  EXPECT_EQ(m.Creator, "Zhang San");  // the author, not the creating tool
  EXPECT_EQ(m.Producer, "Writer 7");
  // The offset in the file is kept: 03:04:05 at +08'00' stays 03:04:05+08:00 and is not converted
  // to UTC.
  EXPECT_EQ(m.CreateTime.FormatRFC3339(), "2024-01-02T03:04:05+08:00");
  // A date that gives only the year is left as the zero time, not filled up to the first of
  // January.
  EXPECT_TRUE(m.ModifyTime.IsZero());
  EXPECT_EQ(m.PageCount, 1);
  EXPECT_TRUE(m.Company.empty());

  auto plain = PDFParser(ParseOptions{true, false, 0, 0}, common::SystemClock()).Parse(dir.File("info.pdf"));
  ASSERT_TRUE(plain);
  // With metadata off, the file name does not stand in for the title either; otherwise this would
  // be "info".
  EXPECT_EQ(plain->Metadata.Title, "");
  EXPECT_EQ(plain->Metadata.Author, "");
}

// WritePdf sets no information dictionary, so the title falls back to the name. Only the last
// extension is cut: a.b.pdf gives a.b.
TEST(PdfReaderTest, MissingTitleComesFromTheFileName) {
  ScratchDir dir;
  const std::string path = WritePdf(dir, "a.b.pdf", {{{"x"}, false}});
  auto doc = PDFParser(kAll, common::SystemClock()).Parse(path);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Metadata.Title, "a.b");
}

TEST(PdfReaderTest, PagesHoldTheTextDrawnOnThem) {
  struct Case {
    const char* what;
    std::vector<PageSpec> pages;
    std::string content;
    std::vector<std::string> want;
  };
  // Pages are joined by one newline, so an empty page between a and b shows as two in a row. Two
  // empty pages give empty content, yet both keep their entry in Pages, unlike in a scanned file.
  const Case cases[] = {
      {"seven lines on three pages", {{{"a", "b", "c"}}, {{"d"}}, {{"e", "f", "g"}}}, "a\nb\nc\nd\ne\nf\ng",
       {"a\nb\nc", "d", "e\nf\ng"}},
      // An empty page in the middle keeps its place, so later positions stay on their pages.
      {"an empty page", {{{"a"}}, {{}}, {{"b"}}}, "a\n\nb", {"a", "", "b"}},
      {"no text at all", {{{}}, {{}}}, "", {"", ""}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    auto doc = PDFParser(kAll, common::SystemClock()).Parse(WritePdf(dir, "p.pdf", c.pages));
    ASSERT_OK(doc) << c.what;
    EXPECT_EQ(doc->Content, c.content) << c.what;
    // Must stop the test on a mismatch, since the loop below indexes Pages by the expected size.
    ASSERT_EQ(doc->Pages.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(doc->Pages[i].PageNo, static_cast<std::int64_t>(i + 1)) << c.what;
      EXPECT_EQ(doc->Pages[i].Content, c.want[i]) << c.what << " page " << i + 1;
    }
  }
}

TEST(PdfReaderTest, ParseStreamHandsOverOnePageAtATime) {
  ScratchDir dir;
  const std::string text = WritePdf(dir, "t.pdf", {{{"one"}, false}, {{"two"}, false}});
  PDFParser parser(kAll, common::SystemClock());

  std::vector<std::pair<std::int64_t, std::string>> got;
  auto st = parser.ParseStream(text, [&](const TextChunk& c) -> common::Status {
    got.emplace_back(c.PageNo, c.Content);
    return {};
  });
  ASSERT_OK(st);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{{1, "one"}, {2, "two"}}));

  // An error from the callback ends the stream at once: the file has two pages but the callback
  // runs once, and its message comes back without a prefix.
  int calls = 0;
  st = parser.ParseStream(text, [&](const TextChunk&) -> common::Status {
    ++calls;
    return common::Fail("stop here");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stop here");
  EXPECT_EQ(calls, 1);

  // A scanned file has no text to hand over, which counts as success with no chunks.
  const std::string scan = WritePdf(dir, "s.pdf", {{{}, true}});
  calls = 0;
  EXPECT_TRUE(parser.ParseStream(scan, [&](const TextChunk&) -> common::Status {
    ++calls;
    return {};
  }));
  EXPECT_EQ(calls, 0);
}

TEST(PdfReaderTest, FailuresCarryTheirStepInTheMessage) {
  ScratchDir dir;
  PdfBuilder empty;
  empty.Write(dir.File("empty.pdf"));
  common::WriteFile(dir.File("notes.pdf"), "just some text, not a PDF");
  PDFParser parser(kAll, common::SystemClock());

  struct Case {
    std::string path;
    std::string prefix;
  };
  // Parse puts its step in front of the error from kind detection; the Validate checks below
  // expect no such step. Only the beginning is compared, as the read failures go on with a detail
  // after the colon.
  for (const Case& c : {Case{dir.File("empty.pdf"), "检测PDF类型失败: PDF文件没有页面"},
                        Case{dir.File("notes.pdf"), "检测PDF类型失败: 无法读取PDF文件: "},
                        Case{dir.File("missing.pdf"), "检测PDF类型失败: 无法读取PDF文件: "}}) {
    auto doc = parser.Parse(c.path);
    ASSERT_FALSE(doc) << c.path;
    EXPECT_TRUE(doc.error().message().starts_with(c.prefix)) << doc.error().message();
  }

  // Also creates ok.pdf, which the GetPageCount check further down reads, so this has to run
  // first.
  EXPECT_TRUE(parser.Validate(WritePdf(dir, "ok.pdf", {{{"x"}, false}})));
  auto v = parser.Validate(dir.File("empty.pdf"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "PDF文件没有页面");
  v = parser.Validate(dir.File("notes.pdf"));
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("无效的PDF文件: ")) << v.error().message();

  auto n = parser.GetPageCount(dir.File("ok.pdf"));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_FALSE(parser.GetPageCount(dir.File("notes.pdf")));
}

TEST(PdfReaderTest, ReadersOnSeveralThreadsGiveTheSameResults) {
  ScratchDir dir;
  const std::string text = WritePdf(dir, "t.pdf", {{{"Alpha", "Beta"}, false}, {{"Gamma"}, true}});
  const std::string scan = WritePdf(dir, "s.pdf", {{{}, true}});
  // Workers only count their mismatches here, and the single expectation runs on the main thread
  // after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // The worker number is captured by value because the loop goes on changing it. The references
    // stay valid since the threads are joined before the locals go away.
    workers.emplace_back([&, w] {
      PDFParser parser(kAll, common::SystemClock());
      for (int i = 0; i < 10; ++i) {
        auto doc = parser.Parse(w % 2 == 0 ? text : scan);
        const std::string want = w % 2 == 0 ? "Alpha\nBeta\nGamma" : "";
        // The failed-parse test comes first so that a missing document is never dereferenced. Both
        // files hold one picture: the text file draws it on its second page, the scan on its only
        // one.
        if (!doc || doc->Content != want || doc->Images.size() != 1) ++wrong;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PdfReaderTest, SupportsOnlyTheExactFormatWord) {
  PDFParser parser(kAll, common::SystemClock());
  EXPECT_EQ(parser.SupportedFormats(), std::vector<std::string>{"pdf"});
  // The word is matched as it stands: upper case or a leading dot is refused, so callers must pass
  // plain "pdf".
  for (auto [word, want] : std::vector<std::pair<const char*, bool>>{{"pdf", true}, {"PDF", false}, {".pdf", false}, {"docx", false}}) {
    EXPECT_EQ(parser.Supports(word), want) << word;
  }
}

}  // namespace
}  // namespace veltrane::parser
