#include "testing/text.h"

#include "common/utf8.h"

namespace veltrane::testing {

std::string WithoutSpace(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const common::DecodedRune d = common::DecodeRune(s, i);
    if (!common::IsSpace(d.rune)) out.append(s.substr(i, d.size));
    i += d.size;
  }
  return out;
}

}  // namespace veltrane::testing
