// Text comparisons that do not depend on how a writer broke lines.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::testing {

// The text without its white space, to compare texts whose line breaks and blanks differ by
// writer.
std::string WithoutSpace(std::string_view s);

}  // namespace veltrane::testing
