// Which answer a request to the window's own origin gets: an embedded file from memory, or the
// program's fallback handler for everything else.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "desktop/embedded_files.h"

namespace veltrane::desktop {

inline constexpr std::string_view kScheme = "veltrane";
inline constexpr std::string_view kOrigin = "veltrane://app";
inline constexpr std::string_view kStartUri = "veltrane://app/";

// The embedded file for a request path ("/" is "/index.html"), or nullptr for the fallback.
const EmbeddedFile* FindEmbeddedFile(std::span<const EmbeddedFile> files, std::string_view path);

// The MIME type of a file by its extension, for the embedding table.
std::string_view MimeTypeForPath(std::string_view path);

// Whether the web view may load `uri` in a frame: only the window's origin, blank frames, and
// blobs the page made itself (the spreadsheet download).
bool IsAllowedNavigation(std::string_view uri);

}  // namespace veltrane::desktop
