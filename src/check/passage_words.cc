/*
 * Locates the words inside a passage by decoding it once and counting code points, then shifts
 * that stretch by the passage's document position to find a start or a run of paragraphs.
 */
#include "check/passage_words.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "common/utf8.h"

namespace veltrane::check {
namespace {

// Symbols such as "+" are not punctuation to ICU, so they count as word characters.
bool IsWordChar(char32_t c) { return !common::IsSpace(c) && !u_ispunct(static_cast<UChar32>(c)); }

}  // namespace

std::optional<WordStretch> WordsOf(std::string_view passage) {
  std::optional<WordStretch> out;
  std::int64_t at = 0;
  for (std::size_t i = 0; i < passage.size(); ++at) {
    const common::DecodedRune d = common::DecodeRune(passage, i);
    i += d.size;
    if (!IsWordChar(d.rune)) continue;
    if (!out) out = WordStretch{at, at + 1};
    // Only the ends are trimmed: "。\na,b。" gives [2, 5), the comma included.
    out->to = at + 1;
  }
  return out;
}

std::int64_t WordStart(std::int64_t pos, std::string_view passage) {
  const auto words = WordsOf(passage);
  return words ? pos + words->from : pos;
}

std::vector<const document::Paragraph*> ParagraphsHolding(const std::vector<document::Paragraph>& paragraphs,
                                                          std::int64_t pos, std::string_view passage) {
  std::vector<const document::Paragraph*> out;
  const auto words = WordsOf(passage);
  if (!words) return out;
  const std::int64_t from = pos + words->from;
  const std::int64_t to = pos + words->to;
  // The first paragraph that ends after the first word character, then on while they start
  // before the last one's end.
  auto it = std::upper_bound(paragraphs.begin(), paragraphs.end(), from,
                             [](std::int64_t p, const document::Paragraph& q) { return p < q.EndPos; });
  // The pointers lead into the caller's vector and hold only while it is neither changed nor
  // destroyed.
  for (; it != paragraphs.end() && it->StartPos < to; ++it) out.push_back(&*it);
  return out;
}

}  // namespace veltrane::check
