/*
 * Builds PDF files that are cut short, damaged, encrypted, very long or very costly to draw, and
 * checks that PDFParser either reads them or refuses them with a definite error. PdfBuilder
 * collects pages and reusable forms and writes them to a scratch folder; the parser then opens the
 * file by path. Some cases alter the written bytes before parsing. The work-bound cases keep each
 * file small and reach large totals by drawing one form many times, so their counts are chosen to
 * cross one bound while staying under the others.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/file_util.h"
#include "parser/pdf/pdf_parser.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

using testing::PdfBuilder;
using testing::PdfEncryption;
using testing::ScratchDir;

const ParseOptions kAll{true, true, 0, 0, nullptr};

// Returns the path it wrote, so a call can stand directly inside Parse. The three texts differ,
// which lets a test tell which pages survived.
std::string ThreePages(const ScratchDir& dir, const std::string& name, PdfEncryption enc = PdfEncryption::kNone) {
  PdfBuilder b;
  b.AddPage(testing::TextContent({"Alpha page"}));
  b.AddPage(testing::TextContent({"Beta page"}));
  b.AddPage(testing::TextContent({"Gamma page"}));
  b.Write(dir.File(name), enc);
  return dir.File(name);
}

TEST(PdfBadInputTest, TruncatedFileFailsOrReadsWhatIsLeft) {
  ScratchDir dir;
  const std::string whole = *common::ReadFile(ThreePages(dir, "whole.pdf"));
  // The multiplication comes before the division so that 9/10 is not rounded down to zero. The
  // shortest cut, nine bytes, leaves no room for any page.
  for (std::size_t keep : {whole.size() * 9 / 10, whole.size() / 2, whole.size() / 5, std::size_t{9}}) {
    ASSERT_TRUE(common::WriteFile(dir.File("cut.pdf"), whole.substr(0, keep)));
    auto doc = PDFParser(kAll, common::SystemClock()).Parse(dir.File("cut.pdf"));
    if (!doc) {
      EXPECT_TRUE(doc.error().message().starts_with("检测PDF类型失败: ")) << keep << ": " << doc.error().message();
      continue;
    }
    // Whatever is recovered is text of the original pages.
    const std::set<std::string> original = {"Alpha page", "Beta page", "Gamma page"};
    std::size_t start = 0;
    // nl starts at 0 only to let the loop begin. For "Alpha page\nBeta page" the first break is at
    // 10, so start becomes 11, and the next search gives npos, which ends the loop after the last
    // line is checked. Empty content is skipped, as it would otherwise count as one blank line
    // that is not in the set.
    for (std::size_t nl = 0; nl != std::string::npos && !doc->Content.empty(); start = nl + 1) {
      nl = doc->Content.find('\n', start);
      const std::string line = doc->Content.substr(start, nl == std::string::npos ? nl : nl - start);
      EXPECT_TRUE(original.count(line)) << keep << ": " << line;
    }
    EXPECT_EQ(document::ParseStatusText(doc->Status), "done");
  }
}

TEST(PdfBadInputTest, BrokenCrossReferenceIsRebuilt) {
  ScratchDir dir;
  std::string data = *common::ReadFile(ThreePages(dir, "ok.pdf"));
  // The last "startxref" is the one a reader starts from. Everything before it is kept, so the
  // objects are intact and only the offset leading to their table is wrong.
  const std::size_t at = data.rfind("startxref");
  ASSERT_NE(at, std::string::npos);
  data = data.substr(0, at) + "startxref\n12345\n%%EOF\n";
  ASSERT_TRUE(common::WriteFile(dir.File("broken.pdf"), data));

  auto doc = PDFParser(kAll, common::SystemClock()).Parse(dir.File("broken.pdf"));
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content, "Alpha page\nBeta page\nGamma page");
  EXPECT_EQ(doc->Metadata.PageCount, 3);
}

TEST(PdfBadInputTest, PasswordProtectedFileIsAnErrorOwnerOnlyFileReads) {
  ScratchDir dir;
  auto locked = PDFParser(kAll, common::SystemClock()).Parse(ThreePages(dir, "locked.pdf", PdfEncryption::kUserPassword));
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(common::ErrorCode::kPasswordProtected)) << locked.error().message();

  // An owner password alone restricts permissions; the user password is empty, so the file opens
  // without asking for one.
  auto open = PDFParser(kAll, common::SystemClock()).Parse(ThreePages(dir, "owner.pdf", PdfEncryption::kOwnerOnly));
  ASSERT_OK(open);
  EXPECT_EQ(open->Content, "Alpha page\nBeta page\nGamma page");
}

TEST(PdfBadInputTest, ContentThatInflatesPastTheCapGivesThePageNoText) {
  ScratchDir dir;
  PdfBuilder b;
  // Just over the cap of blanks after a text operator: a few hundred KB stored.
  b.AddPageWithStoredContent(testing::DeflateSpaces(std::size_t{260} << 20, "BT /F1 12 Tf 72 720 Td (Secret) Tj ET\n"),
                             "/FlateDecode");
  b.AddPage(testing::TextContent({"Visible"}));
  b.Write(dir.File("bomb.pdf"));

  auto doc = PDFParser(kAll, common::SystemClock()).Parse(dir.File("bomb.pdf"));
  ASSERT_OK(doc);
  // "Secret" comes before the blanks, so keeping the part of the stream below the cap would let it
  // through. The page is dropped as a whole and adds no blank line, yet it still counts as a page.
  EXPECT_EQ(doc->Content, "Visible");
  EXPECT_EQ(doc->Metadata.PageCount, 2);
}

TEST(PdfBadInputTest, TenThousandPagesAreRead) {
  ScratchDir dir;
  PdfBuilder b;
  constexpr int kPages = 10000;
  // Each page's number spelled in letters: a line that differs only in its number from page
  // to page would be a running page number and left out.
  auto spelled = [](int i) {
    std::string s = std::to_string(i);
    // Each digit maps to one letter, 0 to 'a' through 9 to 'j', so different numbers stay
    // different: 1 becomes "b" and 10000 becomes "baaaa", the words expected below.
    for (char& c : s) c = static_cast<char>('a' + (c - '0'));
    return s;
  };
  for (int i = 1; i <= kPages; ++i) b.AddPage(testing::TextContent({"Page " + spelled(i)}));
  b.Write(dir.File("long.pdf"));

  auto doc = PDFParser(kAll, common::SystemClock()).Parse(dir.File("long.pdf"));
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Metadata.PageCount, kPages);
  ASSERT_EQ(doc->Pages.size(), static_cast<std::size_t>(kPages));
  EXPECT_EQ(doc->Pages.front().Content, "Page b");
  EXPECT_EQ(doc->Pages.back().Content, "Page baaaa");
}

}  // namespace
}  // namespace veltrane::parser

namespace veltrane::parser {
namespace {

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A few kilobytes that ask the text library for minutes and gigabytes, on one page or on every
// page of a long file, are refused before anything is drawn, naming the page and the bound; a
// form drawn as often as real documents draw one reads as usual.
TEST(PdfBadInputTest, DrawingPastTheWorkBoundsIsRefused) {
  const std::string text = "BT /F1 12 Tf 72 700 Td (Stamp text) Tj ET\n";
  struct Case {
    const char* name;
    // The builder is passed in because forms are created through the same builder that receives
    // the pages using them.
    std::function<void(PdfBuilder&)> build;
    // Matched as a part of the message, so a case may give the whole sentence or just the bound
    // that was crossed.
    const char* refusal;  // nullptr: read
  };
  const Case cases[] = {
      {"one form drawn 50,000 times",
       [&](PdfBuilder& b) { b.AddPage(Repeated("/X0 Do\n", 50'000), {{"/X0", b.Form(text)}}); },
       "第1页内容过于复杂（同一表单对象绘制 50000 次，超过上限 10000 次），已拒绝解析"},
      {"a form drawn 100 times by each of 200 forms",
       [&](PdfBuilder& b) {
         // Draws multiply through nesting: 200 draws of outer times 100 of inner make 20,000, over
         // the limit of 10,000, although no single stream holds more than 200.
         QPDFObjectHandle inner = b.Form(text);
         QPDFObjectHandle outer = b.Form(Repeated("/X0 Do\n", 100), {{"/X0", inner}});
         b.AddPage(Repeated("/Y0 Do\n", 200), {{"/Y0", outer}});
       },
       "同一表单对象绘制 20000 次"},
      {"forms nested 20 deep",
       [&](PdfBuilder& b) {
         QPDFObjectHandle form = b.Form(text);
         for (int i = 0; i < 20; ++i) form = b.Form("/X0 Do\n", {{"/X0", form}});
         b.AddPage("/X0 Do\n", {{"/X0", form}});
       },
       "表单对象嵌套超过 12 层"},
      {"a form that draws itself",
       [&](PdfBuilder& b) {
         QPDFObjectHandle form = b.Form(text + "/X0 Do\n");
         // The form can only refer to itself once it exists, so the entry is added afterwards.
         // Handles share the underlying object, so the change reaches the form the page draws.
         // This relies on Form creating /Resources and /XObject even when given no entries.
         form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/X0", form);
         b.AddPage("/X0 Do\n", {{"/X0", form}});
       },
       "表单对象循环引用自身"},
      {"5,000 draws of a form of 1,000 operators",
       [&](PdfBuilder& b) {
         // 5,000 draws stay under the limit for one form, but 5,000 times 1,000 operators is
         // 5,000,000, over 2,000,000.
         b.AddPage(Repeated("/X0 Do\n", 5'000), {{"/X0", b.Form(Repeated("0 0 m\n", 1'000))}});
       },
       "绘制指令超过 2000000 条"},
      {"5,000 draws of a form showing 1,000 bytes",
       [&](PdfBuilder& b) {
         const std::string shown = "BT /F1 1 Tf (" + std::string(1'000, 'x') + ") Tj ET\n";
         b.AddPage(Repeated("/X0 Do\n", 5'000), {{"/X0", b.Form(shown)}});
       },
       "文字内容超过 4194304 字节"},
      {"200 pages each showing 3.7 MB through one form",
       [&](PdfBuilder& b) {
         // Each page shows 3,700,000 bytes, under the page bound of 4,194,304. Nine pages make
         // 33,300,000 and the tenth brings 37,000,000, past 33,554,432. Draws of one form are
         // counted per page, or the third page would already pass 10,000.
         QPDFObjectHandle form = b.Form("BT /F1 1 Tf (" + std::string(1'000, 'x') + ") Tj ET\n");
         for (int i = 0; i < 200; ++i) b.AddPage(Repeated("/X0 Do\n", 3'700), {{"/X0", form}});
       },
       "文档内容过于复杂（前10页的文字内容超过 33554432 字节），已拒绝解析"},
      {"200 pages each drawing 1.9 million operators through one form",
       [&](PdfBuilder& b) {
         // 1,900,000 path operators a page stay under 2,000,000. After 21 pages the sum is
         // 39,900,000, and page 22 takes it past 40,000,000.
         QPDFObjectHandle form = b.Form(Repeated("0 0 m\n", 1'000));
         for (int i = 0; i < 200; ++i) b.AddPage(Repeated("/X0 Do\n", 1'900), {{"/X0", form}});
       },
       "文档内容过于复杂（前22页的绘制指令超过 40000000 条），已拒绝解析"},
      {"a stamp drawn 100 times", [&](PdfBuilder& b) { b.AddPage(Repeated("/X0 Do\n", 100), {{"/X0", b.Form(text)}}); },
       nullptr},
      {"a stamp drawn 100 times on each of 200 pages",
       [&](PdfBuilder& b) {
         // 20,000 draws over the whole file are accepted because no page has more than 100.
         QPDFObjectHandle form = b.Form(text);
         for (int i = 0; i < 200; ++i) b.AddPage(Repeated("/X0 Do\n", 100), {{"/X0", form}});
       },
       nullptr},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    c.build(b);
    b.Write(dir.File("bomb.pdf"));
    auto doc = PDFParser(kAll, common::SystemClock()).Parse(dir.File("bomb.pdf"));
    if (c.refusal == nullptr) {
      ASSERT_OK(doc);
      // A stamp on every page is a running header, left out of the text; the pages stay.
      if (doc->Metadata.PageCount == 1) {
        EXPECT_NE(doc->Content.find("Stamp text"), std::string::npos) << doc->Content;
      }
      // Each page keeps its entry even when its text was left out as a running header.
      EXPECT_EQ(doc->Pages.size(), static_cast<std::size_t>(doc->Metadata.PageCount));
      continue;
    }
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().message().find(c.refusal), std::string::npos) << doc.error().message();
  }
}

}  // namespace
}  // namespace veltrane::parser
