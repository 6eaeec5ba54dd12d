/*
 * Strips white space rune by rune and converts UTF-8 to other charsets through iconv, in one call
 * on a buffer sized beforehand.
 */
#include "testing/text.h"

#include <iconv.h>

#include <stdexcept>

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

std::string Encode(std::string_view text, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + charset);
  // Four bytes for each input byte plus 16 spare, cut below to what was written: 3 input bytes get
  // 28, and if 26 are left over, 2 remain.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* w = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in, &in_left, &w, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error(std::string("iconv failed for ") + charset);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace veltrane::testing
