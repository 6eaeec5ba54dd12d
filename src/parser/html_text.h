// The text a reader sees in an HTML page: block elements and table cells end lines, scripts,
// styles and the head are not text, character references are decoded.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "parser/text_reading.h"

namespace veltrane::parser {

// A page's bytes as UTF-8: read as a text file is, the charset the page declares (in a meta
// element or an XML declaration) tried first.
common::Result<DecodedText> DecodeHtml(std::string_view bytes);

// The text of a page in UTF-8: lines joined with "\n", each trimmed, blank lines left out.
std::string HtmlToText(std::string_view html);

}  // namespace veltrane::parser
