// The characters that real Chinese text is mostly made of, in simplified and traditional form:
// text read in the wrong one of the Chinese code pages still decodes, but to rare characters.
#pragma once

namespace veltrane::parser {

bool isCommonHanzi(char32_t r);

}  // namespace veltrane::parser
