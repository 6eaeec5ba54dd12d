// Open-dialog filters: "*.docx;*.DOC" is a list of patterns that users expect to match
// regardless of case, while GTK's glob patterns are case-sensitive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::desktop {

// The patterns of one filter, split on ';', trimmed, empty ones dropped, every letter turned
// into a bracket of both cases ("*.docx" → "*.[dD][oO][cC][xX]").
std::vector<std::string> CaseInsensitiveGlobs(std::string_view pattern);

}  // namespace veltrane::desktop
