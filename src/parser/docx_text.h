// The DOCX main-part text: a forward scan that keeps the characters of text elements and
// breaks lines between paragraphs, field-code clean-up, and the cut into pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/model.h"

namespace veltrane::parser::docx {

// The characters of the w:t elements, one line per w:p element (a paragraph nested in a text
// box is a line of its own); nothing else inside a paragraph breaks its line.
std::string stripXMLTags(std::string_view xml);
// "begin", "separate" or "end" from the fldChar tag starting at `start`.
std::optional<std::string> parseFldCharType(std::string_view xml, std::size_t start);
std::string cleanFieldCodes(std::string text);
std::string cleanDocxContent(std::string_view text);
// stripXMLTags, then character references, then cleanDocxContent.
std::string extractText(std::string document_xml);

// Pages are cut from the text; a page count read from the file is only a claim, so no more
// than this many pages are built (the rest would be empty anyway for any real text).
inline constexpr std::int64_t kMaxBuiltPages = 100'000;

std::vector<document::Page> buildPages(const std::string& text, std::int64_t page_count,
                                       const std::vector<document::Image>& images);
std::vector<document::Page> buildPagesByChars(const std::string& text, std::int64_t page_count,
                                              const std::vector<document::Image>& images);

}  // namespace veltrane::parser::docx
