// Where a matched passage stands: the paragraphs that hold its words. A match may carry along
// what its neighbours share too (the closing "。\n" of the paragraph before, a blank line after),
// and that must not decide which paragraph it names or which ones the viewer marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "document/paragraph.h"

namespace veltrane::check {

// Code points [from, to) of a passage, from its first to its last character that is neither
// punctuation nor white space; nothing when it holds no such character.
struct WordStretch {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
std::optional<WordStretch> WordsOf(std::string_view passage);

// The position in the document text of the passage's first word character: the passage's own
// position when it holds none.
std::int64_t WordStart(std::int64_t pos, std::string_view passage);

// The paragraphs (sorted and disjoint, as ParseParagraphs gives them) that hold a character of
// the words of the passage standing at `pos`, in order; none when the passage has no words.
std::vector<const document::Paragraph*> ParagraphsHolding(const std::vector<document::Paragraph>& paragraphs,
                                                          std::int64_t pos, std::string_view passage);

}  // namespace veltrane::check
