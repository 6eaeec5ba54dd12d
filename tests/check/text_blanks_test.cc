// Readers set blanks and line breaks differently for the same words (a PDF drops the blank a
// typist put between Chinese and a Latin word, a DOCX keeps it; a PDF breaks lines where the
// page ends): two texts that differ only there must compare as one text on every road, and
// the passages found must still be read from each document's own text.
#include <gtest/gtest.h>

#include <string>

#include "check/text_check_engine.h"
#include "common/utf8.h"
#include "text_test_util.h"

namespace veltrane::check {
namespace {

using testing::Doc;

// Chinese prose with Latin words and figures, `words` as the typist set them between its pieces.
std::string Prose(std::uint64_t seed, int pieces, const std::vector<std::string>& words) {
  std::string out;
  for (int k = 0; k < pieces; ++k) {
    out += testing::Random(seed, 7, 300);
    out += words[static_cast<std::size_t>(k) % words.size()];
  }
  return out;
}

std::string WithoutSpace(std::string_view text) {
  std::u32string out;
  for (char32_t c : common::DecodeUtf8(text)) {
    if (!common::IsSpace(c)) out.push_back(c);
  }
  return common::EncodeUtf8(out);
}

struct Variant {
  const char* name;
  std::vector<std::string> typed;  // as a DOCX or TXT holds them
  std::vector<std::string> read;   // as another reader gives them
};

const Variant kVariants[] = {
    {"chinese-latin", {" Debian ", " TCP/IP ", " Oracle "}, {"Debian", "TCP/IP", "Oracle"}},
    {"chinese-digit", {" 90 ", " 2024 ", " 3 "}, {"90", "2024", "3"}},
    {"doubled blanks", {" Debian  12 ", "  ", " ISO 9001 "}, {" Debian 12 ", " ", " ISO 9001 "}},
    {"line breaks", {"，", "。", "；"}, {"，\n", "。\n", "\n；"}},
    {"ideographic space", {"\u3000", " 10 ", "、"}, {"", "10", "、\u3000"}},
};

// Short texts take the edit road, long ones the n-gram matcher.
class TextCheckBlanks : public ::testing::TestWithParam<int> {};

TEST_P(TextCheckBlanks, TextsThatDifferOnlyInBlanksCompareAsOneText) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const int pieces = GetParam();
  for (const Variant& v : kVariants) {
    const std::string typed = Prose(41, pieces, v.typed);
    const std::string read = Prose(41, pieces, v.read);
    ASSERT_EQ(WithoutSpace(typed), WithoutSpace(read)) << v.name;
    const TextComparisonResult same = engine.Check(Doc("L", typed), Doc("R", typed));
    const TextComparisonResult relaid = engine.Check(Doc("L", typed), Doc("R", read));
    EXPECT_DOUBLE_EQ(relaid.Similarity, same.Similarity) << v.name;
    EXPECT_DOUBLE_EQ(engine.Check(Doc("L", read), Doc("R", typed)).Similarity, same.Similarity) << v.name;
    EXPECT_FALSE(relaid.MatchBlocks.empty()) << v.name;
  }
}

// Every passage is the document's own text at its position, blanks and breaks included, and
// the two sides of a passage are the same words.
TEST_P(TextCheckBlanks, PassagesAreReadFromEachDocumentAtTheirPositions) {
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const int pieces = GetParam();
  for (const Variant& v : kVariants) {
    std::uint64_t own_left = 5, own_right = 6;
    const std::string left = testing::Random(own_left, 40) + Prose(43, pieces, v.typed);
    const std::string right = Prose(43, pieces, v.read) + testing::Random(own_right, 40);
    const std::u32string l = common::DecodeUtf8(left);
    const std::u32string r = common::DecodeUtf8(right);
    const TextComparisonResult res = engine.Check(Doc("L", left), Doc("R", right));
    ASSERT_FALSE(res.MatchBlocks.empty()) << v.name;
    for (const auto* list : {&res.MatchBlocks, &res.ParagraphMatchBlocks}) {
      for (const TextMatchBlock& b : *list) {
        const std::u32string lt = common::DecodeUtf8(b.LeftText.view());
        const std::u32string rt = common::DecodeUtf8(b.RightText.view());
        EXPECT_EQ(l.substr(static_cast<std::size_t>(b.LeftPos), lt.size()), lt) << v.name;
        EXPECT_EQ(r.substr(static_cast<std::size_t>(b.RightPos), rt.size()), rt) << v.name;
      }
    }
    // The copied prose is found whole, from its first character on each side.
    const TextMatchBlock& first = res.MatchBlocks.front();
    EXPECT_EQ(first.LeftPos, 40) << v.name;
    EXPECT_EQ(first.RightPos, 0) << v.name;
    EXPECT_EQ(WithoutSpace(first.LeftText.view()), WithoutSpace(first.RightText.view())) << v.name;
    EXPECT_EQ(WithoutSpace(first.LeftText.view()), WithoutSpace(Prose(43, pieces, v.typed))) << v.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, TextCheckBlanks, ::testing::Values(12, 120),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 50 ? std::string("EditRoad") : std::string("NGramRoad");
                         });

}  // namespace
}  // namespace veltrane::check
