/*
 * Checks that JoinPdfFiles puts the pages of several PDFs into one file, in the order of the given
 * paths. Each test writes its parts into the scratch directory with PdfBuilder, joins them and
 * opens the result again: through PdfFile for page content and properties, through QPDF for the
 * objects and page entries as written. The first part has a special role, since its title and
 * catalog entries are the ones expected in the result.
 */
#include "parser/pdf/pdf_join.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <string>
#include <vector>

#include "common/file_util.h"
#include "parser/pdf/pdf_file.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_test.h"

namespace veltrane::parser::pdf {
namespace {

using veltrane::testing::PdfBuilder;
using veltrane::testing::PdfImageSpec;
using veltrane::testing::PictureContent;
using veltrane::testing::TextContent;

// dir_ comes from ScratchTest. Parts of one test share that directory, so each needs its own file
// name or it overwrites another.
class PdfJoinTest : public veltrane::testing::ScratchTest {
 protected:
  // The file need not exist; the failing cases use this for a missing part.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A PDF of one page per line, each page drawing its line.
  std::string Part(const std::string& name, const std::vector<std::string>& pages, const std::string& title) {
    PdfBuilder b;
    for (const std::string& text : pages) b.AddPage(TextContent({text}));
    // The parentheses make a PDF literal string, so a title must not hold a backslash or an
    // unbalanced parenthesis.
    b.SetInfo({{"/Title", "(" + title + ")"}});
    const std::string path = Path(name);
    b.Write(path);
    return path;
  }
  std::string PageText(const PdfFile& pdf, int n) {
    // Collects the raw content stream, operators included, so callers search it for a word and do
    // not compare it whole. The pieces are appended before the search, as a word may be split
    // between two of them.
    std::string content;
    pdf.ScanPageContent(n, [&](std::string_view piece) { content.append(piece); });
    return content;
  }
};

TEST_F(PdfJoinTest, PagesFollowThePartsInOrderUnderTheFirstPartsProperties) {
  const std::vector<std::string> parts = {Part("a.pdf", {"alpha-1", "alpha-2"}, "first"),
                                          Part("b.pdf", {"beta-1"}, "second"), Part("c.pdf", {"gamma-1"}, "third")};
  const std::string out = Path("joined.pdf");
  ASSERT_TRUE(JoinPdfFiles(parts, out).has_value());

  auto pdf = PdfFile::Open(out);
  ASSERT_OK(pdf);
  ASSERT_EQ((*pdf)->PageCount(), 4);
  const std::vector<std::string> expected = {"alpha-1", "alpha-2", "beta-1", "gamma-1"};
  // PdfFile counts pages from 1 and the list from 0: page 3 must hold expected[2], "beta-1", the
  // first page after the two of a.pdf.
  for (int n = 1; n <= 4; ++n) EXPECT_NE(PageText(**pdf, n).find(expected[n - 1]), std::string::npos) << n;
  auto info = (*pdf)->Info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Title, "first");
}

// Each printer run embeds its own copy of the pictures and fonts it uses: a joined report keeps
// one of each, and every page still draws its own.
TEST_F(PdfJoinTest, PicturesAndFontProgramsThatPartsShareAreWrittenOnce) {
  // 16 bytes are exactly 4 by 4 gray samples of 8 bits, the size given to each picture here.
  const std::string mask(16, '\x80');
  // Writes a one-page part with a masked picture and an embedded font. Each call has its own
  // builder and file, so equal streams are separate objects that can be matched only by content.
  auto part = [&](const std::string& name, const std::string& picture, const std::string& fontProgram) {
    PdfBuilder b;
    QPDFObjectHandle smask = b.Image({4, 4, 8, "/DeviceGray", "", mask, ""});
    QPDFObjectHandle image = b.Image({4, 4, 8, "/DeviceGray", "", picture, ""});
    // The picture refers to its mask as a second stream. Two pictures with equal pixels still
    // differ in this reference until their masks have been merged.
    image.getDict().replaceKey("/SMask", smask);
    b.AddPage(PictureContent(), {{"/Im0", image}});
    QPDFObjectHandle program = QPDFObjectHandle::newStream(&b.pdf(), fontProgram);
    // Besides giving the length of the font program, this key is how the count below recognizes
    // one.
    program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(fontProgram.size())));
    QPDFObjectHandle descriptor = QPDFObjectHandle::parse("<< /Type /FontDescriptor /FontName /Embedded >>");
    descriptor.replaceKey("/FontFile2", program);
    QPDFObjectHandle font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /BaseFont /Embedded >>");
    // Descriptor and font are indirect objects, so the path from page to font program runs through
    // references that the join must carry over.
    font.replaceKey("/FontDescriptor", b.pdf().makeIndirectObject(descriptor));
    QPDFObjectHandle page = b.pdf().getAllPages().front();
    // Relies on AddPage giving the page a /Font dictionary even when it draws only a picture.
    page.getKey("/Resources").getKey("/Font").replaceKey("/F2", b.pdf().makeIndirectObject(font));
    const std::string path = Path(name);
    b.Write(path);
    return path;
  };
  const std::string shared(16, 'S'), other(16, 'O'), program = "glyphs of the whole font";
  // a and b are alike, c differs in its picture and d in its font program, so sharing is tested
  // for each kind separately.
  const std::vector<std::string> parts = {part("a.pdf", shared, program), part("b.pdf", shared, program),
                                          part("c.pdf", other, program), part("d.pdf", shared, "another subset")};
  const std::string out = Path("joined.pdf");
  ASSERT_TRUE(JoinPdfFiles(parts, out).has_value());

  QPDF joined;
  joined.processFile(out.c_str());
  int images = 0, programs = 0;
  // Goes through the file's objects rather than the pages' resources, so a duplicate that no page
  // uses is counted too. Unmerged, the four parts would bring 8 image streams and 4 font programs.
  for (QPDFObjectHandle object : joined.getAllObjects()) {
    if (!object.isStream()) continue;
    if (object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) ++images;
    if (object.getDict().hasKey("/Length1")) ++programs;
  }
  EXPECT_EQ(images, 3);    // the shared picture, the other one and the one mask they all have
  EXPECT_EQ(programs, 2);  // the font program and the other subset
  // By page, so that a merge that pointed a page at the wrong picture fails even when the counts
  // are right.
  const std::vector<std::string> drawn = {shared, shared, other, shared};
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(joined).getAllPages();
  ASSERT_EQ(pages.size(), drawn.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    QPDFObjectHandle resources = pages[i].getObjectHandle().getKey("/Resources");
    QPDFObjectHandle image = resources.getKey("/XObject").getKey("/Im0");
    // getStreamData undoes the filters, so the bytes compare equal whether or not the writer
    // compressed them.
    const auto data = image.getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), drawn[i]) << i;
    EXPECT_TRUE(image.getDict().getKey("/SMask").isStream()) << i;
    const auto font = resources.getKey("/Font").getKey("/F2").getKey("/FontDescriptor").getKey("/FontFile2").getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(font->getBuffer()), font->getSize()),
              i == 3 ? "another subset" : program)
        << i;
  }
}

// A part's page tree is not copied: what its pages take from it (their size and fonts) moves
// onto the pages, and the first part's catalog entries and properties stay.
TEST_F(PdfJoinTest, PagesKeepWhatTheyInheritFromTheirPartsPageTree) {
  // Moves the size and resources from the page up to the root of its page tree, so that the page
  // has them only by inheritance.
  auto part = [&](const std::string& name, const std::string& text, const std::string& size) {
    PdfBuilder b;
    b.AddPage(TextContent({text}));
    QPDFObjectHandle page = b.pdf().getAllPages().front();
    QPDFObjectHandle tree = b.pdf().getRoot().getKey("/Pages");
    // Has to come before the removal below, which would leave nothing to copy.
    tree.replaceKey("/Resources", page.getKey("/Resources"));
    tree.replaceKey("/MediaBox", QPDFObjectHandle::parse(size));
    page.removeKey("/Resources");
    page.removeKey("/MediaBox");
    b.pdf().getRoot().replaceKey("/Lang", QPDFObjectHandle::newString("zh-CN"));
    b.SetInfo({{"/Title", "(" + name + ")"}});
    const std::string path = Path(name);
    b.Write(path);
    return path;
  };
  const std::string out = Path("joined.pdf");
  ASSERT_TRUE(JoinPdfFiles({part("a.pdf", "alpha", "[0 0 300 400]"), part("b.pdf", "beta", "[0 0 500 600]")}, out)
                  .has_value());

  QPDF joined;
  joined.processFile(out.c_str());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(joined).getAllPages();
  ASSERT_EQ(pages.size(), 2U);
  // The sizes differ so that a page taking its box from the other part's tree is noticed. The
  // blanks match the way QPDF writes an array.
  const char* sizes[] = {"[ 0 0 300 400 ]", "[ 0 0 500 600 ]"};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    QPDFObjectHandle page = pages[i].getObjectHandle();
    // getKey looks only in the page's own dictionary and not up the tree, so this passes only if
    // the entry sits on the page itself.
    EXPECT_EQ(page.getKey("/MediaBox").unparseResolved(), sizes[i]) << i;
    EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").getKey("/F1").isDictionary()) << i;
  }
  EXPECT_EQ(joined.getRoot().getKey("/Lang").getUTF8Value(), "zh-CN");
  // Each part is titled with its file name, so "a.pdf" shows which properties were kept.
  EXPECT_EQ(joined.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "a.pdf");
  auto pdf = PdfFile::Open(out);
  ASSERT_OK(pdf);
  EXPECT_NE(PageText(**pdf, 2).find("beta"), std::string::npos);
}

TEST_F(PdfJoinTest, APartThatIsNoPdfFailsTheJoin) {
  const std::string good = Part("a.pdf", {"alpha"}, "first");
  ASSERT_TRUE(common::WriteFile(Path("broken.pdf"), "not a pdf at all").has_value());
  // A bad part fails the join wherever it stands: unreadable or missing after a good one, or
  // missing in first place. The last case is an empty list, which is an error too and not an empty
  // PDF.
  struct Case {
    std::vector<std::string> parts;
  } cases[] = {{{good, Path("broken.pdf")}}, {{good, Path("missing.pdf")}}, {{Path("missing.pdf"), good}}, {{}}};
  for (const Case& c : cases) {
    auto st = JoinPdfFiles(c.parts, Path("out.pdf"));
    ASSERT_FALSE(st.has_value()) << c.parts.size();
    // Only the start of the message is fixed; the rest may differ with the cause.
    EXPECT_TRUE(st.error().message().starts_with("合并PDF失败")) << st.error().message();
  }
}

}  // namespace
}  // namespace veltrane::parser::pdf
