// file:// URLs for child processes: the path percent-encoded, so that a blank, "#", "%" or "?"
// in a folder name reaches LibreOffice and Chromium as the same folder.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::common {

// RFC 3986 percent-encoding of every byte except A-Z a-z 0-9 - . _ ~ and "/".
std::string PercentEncodePath(std::string_view path);
// "file://" + the encoded path; `absolute_path` must start with "/".
std::string FileURL(std::string_view absolute_path);

}  // namespace veltrane::common
