// The DOCX main-part text: a forward scan that keeps the characters of text elements and
// breaks lines between paragraphs, field-code clean-up, and the cut into pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "document/model.h"
#include "parser/parser.h"

namespace veltrane::parser::docx {

// The prefixes that the main part binds to WordprocessingML ("" for its default namespace) and
// to markup compatibility.
struct ScanNames {
  std::string w = "w";
  std::string mc = "mc";
};

struct ScanOptions {
  ScanNames names;
  // The plain text of the alternative-format chunk with this relationship id ("" for none);
  // an error ends the scan with it.
  std::function<common::Result<std::string>(const std::string&)> alt_chunk;
  CancelCheck cancelled;  // asked about every megabyte of the part
};

// The characters of the w:t elements, one line per w:p element (a paragraph nested in a text
// box is a line of its own); nothing else inside a paragraph breaks its line. Of an
// mc:AlternateContent only the first choice is read, or its fallback when it has none.
std::string stripXMLTags(std::string_view xml);
common::Result<std::string> stripXMLTags(std::string_view xml, const ScanOptions& options);
// "begin", "separate" or "end" from the fldChar tag starting at `start`.
std::optional<std::string> parseFldCharType(std::string_view xml, std::size_t start);
std::string cleanFieldCodes(std::string text);
std::string cleanDocxContent(std::string_view text);
// stripXMLTags, then character references, then cleanDocxContent.
std::string extractText(std::string document_xml);
common::Result<std::string> extractText(std::string document_xml, const ScanOptions& options);

// Pages are cut from the text; a page count read from the file is only a claim, so no more
// than this many pages are built (the rest would be empty anyway for any real text).
inline constexpr std::int64_t kMaxBuiltPages = 100'000;

std::vector<document::Page> buildPages(const std::string& text, std::int64_t page_count,
                                       const std::vector<document::Image>& images);
std::vector<document::Page> buildPagesByChars(const std::string& text, std::int64_t page_count,
                                              const std::vector<document::Image>& images);

}  // namespace veltrane::parser::docx
