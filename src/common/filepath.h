// Path texts with '/' separators, computed as text the way callers and stored records expect
// them ("data/x", never "./data/x"). std::filesystem's operator/ must not join outside input.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::common::filepath {

// The shortest equivalent path: no "//", no ".", ".." resolved where it can be; "" is ".".
std::string Clean(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elements);
// The last element, trailing slashes removed; "." for "", "/" for a path of slashes.
std::string Base(std::string_view path);
// All but the last element, cleaned.
std::string Dir(std::string_view path);
// The suffix from the last "." of the last element, "" when there is none.
std::string Ext(std::string_view path);
bool IsAbs(std::string_view path);
// The path made absolute against the working folder, cleaned.
Result<std::string> Abs(std::string_view path);

}  // namespace veltrane::common::filepath
