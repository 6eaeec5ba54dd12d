// Splitting as scripts expect of comma lists: every separator cuts, so "a,,b" is three pieces
// and "" is one empty piece.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::cli {

// Every occurrence of `sep` cuts; an empty separator splits after each UTF-8 sequence.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

}  // namespace veltrane::cli
