// The text a reader sees in an HTML page: block elements and table cells end lines, scripts,
// styles and the head are not text, character references are decoded.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::parser {

// Lines joined with "\n", each trimmed, blank lines left out. Bytes that are not UTF-8 are
// read as GBK when the page declares a GB charset, else become U+FFFD.
std::string HtmlToText(std::string_view html);

}  // namespace veltrane::parser
