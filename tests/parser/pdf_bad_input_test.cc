#include <gtest/gtest.h>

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

constexpr ParseOptions kAll{true, true, 0, 0};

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
  for (std::size_t keep : {whole.size() * 9 / 10, whole.size() / 2, whole.size() / 5, std::size_t{9}}) {
    ASSERT_TRUE(common::WriteFile(dir.File("cut.pdf"), whole.substr(0, keep)));
    auto doc = PDFParser(kAll).Parse(dir.File("cut.pdf"));
    if (!doc) {
      EXPECT_TRUE(doc.error().message().starts_with("检测PDF类型失败: ")) << keep << ": " << doc.error().message();
      continue;
    }
    // Whatever is recovered is text of the original pages.
    const std::set<std::string> original = {"Alpha page", "Beta page", "Gamma page"};
    std::size_t start = 0;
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
  const std::size_t at = data.rfind("startxref");
  ASSERT_NE(at, std::string::npos);
  data = data.substr(0, at) + "startxref\n12345\n%%EOF\n";
  ASSERT_TRUE(common::WriteFile(dir.File("broken.pdf"), data));

  auto doc = PDFParser(kAll).Parse(dir.File("broken.pdf"));
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Content, "Alpha page\nBeta page\nGamma page");
  EXPECT_EQ(doc->Metadata.PageCount, 3);
}

TEST(PdfBadInputTest, PasswordProtectedFileIsAnErrorOwnerOnlyFileReads) {
  ScratchDir dir;
  auto locked = PDFParser(kAll).Parse(ThreePages(dir, "locked.pdf", PdfEncryption::kUserPassword));
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().message().starts_with("检测PDF类型失败: 无法读取PDF文件: ")) << locked.error().message();

  auto open = PDFParser(kAll).Parse(ThreePages(dir, "owner.pdf", PdfEncryption::kOwnerOnly));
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

  auto doc = PDFParser(kAll).Parse(dir.File("bomb.pdf"));
  ASSERT_OK(doc);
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
    for (char& c : s) c = static_cast<char>('a' + (c - '0'));
    return s;
  };
  for (int i = 1; i <= kPages; ++i) b.AddPage(testing::TextContent({"Page " + spelled(i)}));
  b.Write(dir.File("long.pdf"));

  auto doc = PDFParser(kAll).Parse(dir.File("long.pdf"));
  ASSERT_OK(doc);
  EXPECT_EQ(doc->Metadata.PageCount, kPages);
  ASSERT_EQ(doc->Pages.size(), static_cast<std::size_t>(kPages));
  EXPECT_EQ(doc->Pages.front().Content, "Page b");
  EXPECT_EQ(doc->Pages.back().Content, "Page baaaa");
}

}  // namespace
}  // namespace veltrane::parser
