// The statistics' fast paths against plain code-point counting, on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "parser/text_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  veltrane::parser::TextStats s = veltrane::parser::countWordsWithStats(text);
  std::int64_t with_space = 0, chinese = 0;
  for (char32_t r : veltrane::common::DecodeUtf8(text)) {
    // Only line breaks are left out; spaces and tabs count, so "a b" with a newline counts 3.
    if (r != '\n' && r != '\r') ++with_space;
    if (veltrane::parser::isChineseChar(r)) ++chinese;
  }
  if (s.CharCountWithSpace != with_space || s.ChineseChars != chinese) std::abort();
  // Cleaning in place needs its own string, since text only views the fuzzer's constant bytes.
  // Both cleaning variants must agree byte for byte.
  std::string copy(text);
  veltrane::parser::cleanTextInPlace(copy);
  if (copy != veltrane::parser::cleanText(text)) std::abort();
  return 0;
}
