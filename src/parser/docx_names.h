// How a main part names its elements. Word binds WordprocessingML to "w:" on the root, but
// other writers bind another prefix (Python's ElementTree writes "ns0:") or the default
// namespace; the scan follows the root's bindings, and a part bound otherwise is renamed first.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "parser/docx_text.h"

namespace veltrane::parser::docx {

inline constexpr std::string_view kWordMlNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kWordMlStrictNamespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr std::string_view kMarkupCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

struct PartNames {
  ScanNames names;
  // The prefixes cannot be read from the root alone: WordprocessingML is bound to two prefixes
  // there, to none there but deeper down, to another prefix or the default namespace on an
  // element inside (as tools that splice XML write), or its prefix is bound again inside.
  bool needs_renaming = false;
};

// From the bindings on the part's root. A root that binds no WordprocessingML namespace, in a
// part that names none and leaves "w" unbound, keeps "w:".
PartNames ReadRootBindings(std::string_view xml);

// The part with each element named by its namespace: WordprocessingML elements "w:<local>",
// markup-compatibility ones "mc:<local>" and all others "o:<local>", for the plain scan.
common::Result<std::string> RenameByNamespace(std::string_view xml);

// True when the part has an element named "t" (in any namespace) holding more than white
// space: a part whose scan gives no text although it has some.
bool HoldsText(std::string_view xml);

}  // namespace veltrane::parser::docx
