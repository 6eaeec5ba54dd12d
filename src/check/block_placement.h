// Helpers of the text engine that place blocks in the document texts (internal to check).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "check/text_check_engine.h"

namespace veltrane::check {

// The page of a position by the per-character page map of a text of char_count characters.
int PageAt(const document::PageLocator& pages, int char_count, std::int64_t pos);
// (Index, ID) of the paragraph a position belongs to, as FindParagraphByPosition finds it.
std::pair<int, const std::string*> ParagraphAt(const std::vector<document::Paragraph>& paras, std::int64_t pos);

void SetPages(std::vector<TextMatchBlock>& blocks, const document::PageLocator& left, int left_chars,
              const document::PageLocator& right, int right_chars);
void SetParagraphs(std::vector<TextMatchBlock>& blocks, const std::vector<document::Paragraph>& left,
                   const std::vector<document::Paragraph>& right);
void RemapBlocks(std::vector<TextMatchBlock>& blocks, std::u32string_view left, std::u32string_view right,
                 std::span<const int> left_map, std::span<const int> right_map);

// Blocks of the signatures both lists share, by left position, without pages or paragraphs.
std::vector<NumericMatchBlock> NumericBlocks(std::span<const algorithm::numeric::NumericExpr> left,
                                             std::span<const algorithm::numeric::NumericExpr> right);
void PlaceNumericBlocks(std::vector<NumericMatchBlock>& blocks, const document::PageLocator& left_pages,
                        int left_chars, const std::vector<document::Paragraph>& left_paras,
                        const document::PageLocator& right_pages, int right_chars,
                        const std::vector<document::Paragraph>& right_paras);

}  // namespace veltrane::check
