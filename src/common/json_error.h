// The text of a JSON value that does not fit the place it is decoded into. Callers name the
// place in their own words ("field F of type T", "Go value of type T"), which users and tests read.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::common {

// "json: cannot unmarshal <kind> into <target>".
inline std::string UnmarshalErrorText(std::string_view kind, std::string_view target) {
  std::string text = "json: cannot unmarshal ";
  text.append(kind).append(" into ").append(target);
  return text;
}

}  // namespace veltrane::common
