// The note a property check gives a property most of the compared documents share: it is
// listed, with its values and similarity, but counts in neither the score nor the matched
// properties, and whoever shows it says so.
#pragma once

#include <string_view>

namespace veltrane::check {

inline constexpr std::string_view kLeftOutAsCommonNote = "多数文档相同，不计入";
inline bool LeftOutAsCommon(std::string_view note) { return note.ends_with(kLeftOutAsCommonNote); }

}  // namespace veltrane::check
