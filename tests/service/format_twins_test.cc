// One bid read from two formats, without a tender document: its DOCX and its plain-text export
// score as one text; two unlike bids that share one short passage score next to nothing.
#include <gtest/gtest.h>

#include "check/text_check_engine.h"
#include "common/file_util.h"
#include "common/utf8.h"
#include "parser/docx_parser.h"
#include "parser/txt_parser.h"
#include "testing/bid_set.h"
#include "testing/docx_builder.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

std::vector<std::string> Paragraphs(std::uint64_t seed, int chars) {
  testing::BidGenerator gen(seed);
  std::vector<std::string> out;
  for (int n = 0; n < chars;) {
    out.push_back(gen.Paragraph());
    n += static_cast<int>(common::RuneCount(out.back())) + 1;
  }
  return out;
}

TEST(FormatTwins, ADocxAndItsTextExportScoreAsOneText) {
  const testing::ScratchDir dir("twins");
  const std::vector<std::string> paras = Paragraphs(21, 60000);
  testing::WriteDocx(dir.File("bid.docx"), paras);
  std::string txt;  // as a text export writes it: lines indented, a blank line between them
  for (const std::string& p : paras) txt += "  " + p + "\r\n\r\n";
  ASSERT_TRUE(common::WriteFile(dir.File("bid.txt"), txt).has_value());
  const parser::ParseOptions opts{true, true, 0, 0};
  auto docx = parser::NewDocxParser(opts, common::SystemClock()).Parse(dir.File("bid.docx"));
  auto text = parser::NewTxtParser(opts, common::SystemClock()).Parse(dir.File("bid.txt"));
  ASSERT_TRUE(docx.has_value());
  ASSERT_TRUE(text.has_value());
  const check::TextCheckEngine engine(check::DefaultTextCheckConfig());
  EXPECT_GE(engine.Check(*docx, *text).Similarity, 0.9);

  // An unlike text of the same length with one passage of 40 characters in common.
  const std::u32string run = common::DecodeUtf8(paras[10] + paras[11] + paras[12] + paras[13]).substr(0, 40);
  std::u32string other;
  std::uint64_t state = 5;
  for (int i = 0; i < 60000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    other.push_back(i % 80 == 79 ? U'\n' : 0x4E00 + static_cast<char32_t>((state >> 33) % 6000));
    if (i == 30000) other += run;
  }
  document::Document right;
  right.Content = common::EncodeUtf8(other);
  EXPECT_LT(engine.Check(*docx, right).Similarity, 0.002);
}

}  // namespace
}  // namespace veltrane::service
