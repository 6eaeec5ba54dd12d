// The main-part text scanner and field-code clean-up on arbitrary bytes.
#include <cstdint>
#include <string_view>

#include "parser/docx_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::string text = veltrane::parser::docx::extractText(std::string(xml));
  for (std::int64_t n : {1, 3, 17}) (void)veltrane::parser::docx::buildPages(text, n, {});
  return 0;
}
