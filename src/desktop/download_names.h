// Where a download made by the page lands: the name the page suggests is outside input, so only
// a safe base name of it is kept, and an existing file is never overwritten.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace veltrane::desktop {

// The last path element of `suggested` without control characters, leading dots or trailing
// dots and blanks, valid UTF-8, at most 200 bytes (the extension kept); "download" when
// nothing is left.
std::string SafeDownloadName(std::string_view suggested);

// `folder`/`name`, or the first of "stem (1).ext", "stem (2).ext", … for which `exists` is false.
std::string UniqueDownloadPath(const std::string& folder, const std::string& name,
                               const std::function<bool(const std::string&)>& exists);

}  // namespace veltrane::desktop
