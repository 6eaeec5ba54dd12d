// The pull XML reader and the relationship walk on arbitrary bytes.
#include <cstdint>
#include <string_view>

#include "parser/xlsx_parser.h"
#include "parser/xml_pull.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  (void)veltrane::parser::parseRelations(xml);
  veltrane::parser::xml::PullReader reader(xml);
  for (int i = 0; i < 100000; ++i) {
    auto tok = reader.Next();
    if (!tok || (*tok)->kind == veltrane::parser::xml::PullToken::kEof) break;
  }
  return 0;
}
