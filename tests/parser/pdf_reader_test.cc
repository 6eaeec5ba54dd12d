#include <gtest/gtest.h>

#include "parser/pdf/pdf_parser.h"
#include "pdf_fixture.h"

namespace veltrane::parser {
namespace {

using testing::PdfBuilder;
using testing::ScratchDir;

TEST(PdfReaderExplore, Text) {
  ScratchDir dir;
  PdfBuilder b;
  b.AddPage(testing::TextContent({"Hello World", "Second line"}));
  b.AddPage(testing::TextContent({"Page two"}));
  b.Write(dir.File("a.pdf"));
  PDFParser p(ParseOptions{true, true, 0, 0});
  auto raw = p.ExtractRawText(dir.File("a.pdf"));
  ASSERT_TRUE(raw) << raw.error().message();
  std::printf("[%s]\n", raw->c_str());
  auto doc = p.Parse(dir.File("a.pdf"));
  ASSERT_TRUE(doc) << doc.error().message();
  std::printf("[%s] pages=%zu title=%s\n", doc->Content.c_str(), doc->Pages.size(), doc->Metadata.Title.c_str());
}

}  // namespace
}  // namespace veltrane::parser
