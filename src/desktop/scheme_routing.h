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

// Whether `uri` may become the window's top document, beside the bridge: only the interface's
// own files and blank pages, never a preview page or anything else the fallback serves.
bool IsAllowedTopDocument(std::string_view uri, std::span<const EmbeddedFile> files);

// The policy of the interface's own page: its scripts and styles from its files only (the
// component kit's inline styles allowed), pictures from its files and the data it makes itself,
// no plug-ins, and nothing from elsewhere.
inline constexpr std::string_view kInterfacePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

}  // namespace veltrane::desktop
