// A bid and its own PDF print are one text: read by their readers, a DOCX and the PDF
// LibreOffice prints from it must score as the copy they are, whatever blanks, line breaks,
// running heads and table layout the print gives the words.
#include <gtest/gtest.h>

#include "testing/printed_docx.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

namespace pt = veltrane::testing;

TEST(DocxAndItsPrintSlow, ScoreAsOneText) {
  const pt::ScratchDir dir("printed");
  for (std::uint64_t seed : {1u, 2u}) {
    const auto files = pt::WritePrintedDocx(dir.path(), seed);
    if (!files) GTEST_SKIP() << "LibreOffice is not installed or did not print the DOCX";
    const auto docx = pt::ReadForComparison(files->docx);
    const auto pdf = pt::ReadForComparison(files->pdf);
    ASSERT_TRUE(docx && pdf);
    EXPECT_GE(pt::TextSimilarity(*docx, *pdf), 0.9) << "seed " << seed;
    EXPECT_GE(pt::TextSimilarity(*pdf, *docx), 0.9) << "seed " << seed;
  }
}

}  // namespace
}  // namespace veltrane::service
