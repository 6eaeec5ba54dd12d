// Text from documents and archives shown on a terminal or in a log file: control characters
// and bidirectional overrides written as escapes, so that a name cannot clear the screen, set
// the title, forge a line or show itself as another name.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::common {

// The code points that are never shown as they stand: C0 controls, DEL, C1 controls, and the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069).
bool IsEscapedRune(char32_t rune);

// Each escaped code point as "\xNN" (C0 and DEL; "\t", "\n", "\r" by name) or "\uNNNN", and a
// byte that is not valid UTF-8 as "\xNN"; everything else as it stands.
std::string EscapeControls(std::string_view s);

// The same for a text of whole lines that a program laid out itself: its line ends and tabs
// stand, every other escaped code point is escaped.
std::string EscapeControlsKeepingLines(std::string_view s);

}  // namespace veltrane::common
