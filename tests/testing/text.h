// Text comparisons that do not depend on how a writer broke lines, and text in the code pages
// bidders' editors save.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::testing {

// The text without its white space, to compare texts whose line breaks and blanks differ by
// writer.
std::string WithoutSpace(std::string_view s);

// The bytes glibc's iconv writes for a UTF-8 text in `charset`, as a bidder's editor saves it;
// throws when it cannot.
std::string Encode(std::string_view text, const char* charset);

}  // namespace veltrane::testing
