// Text from documents and archives shown on a terminal or in a log file: control characters
// written as escapes, so that a name cannot clear the screen, set the title or forge a line.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::common {

// C0 controls and DEL as "\xNN" ("\t", "\n", "\r" by name), C1 controls as "\u00NN", and a byte
// that is not valid UTF-8 as "\xNN"; everything else as it stands.
std::string EscapeControls(std::string_view s);

}  // namespace veltrane::common
