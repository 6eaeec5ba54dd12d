#include "parser/pdf/pdf_join.h"

#include <gtest/gtest.h>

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
using veltrane::testing::TextContent;

class PdfJoinTest : public veltrane::testing::ScratchTest {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A PDF of one page per line, each page drawing its line.
  std::string Part(const std::string& name, const std::vector<std::string>& pages, const std::string& title) {
    PdfBuilder b;
    for (const std::string& text : pages) b.AddPage(TextContent({text}));
    b.SetInfo({{"/Title", "(" + title + ")"}});
    const std::string path = Path(name);
    b.Write(path);
    return path;
  }
  std::string PageText(const PdfFile& pdf, int n) {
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
  for (int n = 1; n <= 4; ++n) EXPECT_NE(PageText(**pdf, n).find(expected[n - 1]), std::string::npos) << n;
  auto info = (*pdf)->Info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Title, "first");
}

TEST_F(PdfJoinTest, APartThatIsNoPdfFailsTheJoin) {
  const std::string good = Part("a.pdf", {"alpha"}, "first");
  ASSERT_TRUE(common::WriteFile(Path("broken.pdf"), "not a pdf at all").has_value());
  struct Case {
    std::vector<std::string> parts;
  } cases[] = {{{good, Path("broken.pdf")}}, {{good, Path("missing.pdf")}}, {{Path("missing.pdf"), good}}, {{}}};
  for (const Case& c : cases) {
    auto st = JoinPdfFiles(c.parts, Path("out.pdf"));
    ASSERT_FALSE(st.has_value()) << c.parts.size();
    EXPECT_TRUE(st.error().message().starts_with("合并PDF失败")) << st.error().message();
  }
}

}  // namespace
}  // namespace veltrane::parser::pdf
