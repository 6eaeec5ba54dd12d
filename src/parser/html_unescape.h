// Decoding of HTML character references ("&lt;", "&#20013;", "&amp" without its semicolon) the
// way browsers read text content: one pass, longest legacy name, Windows-1252 for &#128;-&#159;.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::parser {

std::string UnescapeHtml(std::string_view s);

}  // namespace veltrane::parser
