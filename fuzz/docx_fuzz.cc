// A DOCX package from arbitrary bytes: the reader gives a document or an error, never a crash.
#include "fuzz_file.h"
#include "parser/docx_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size, ".docx");
  veltrane::parser::DocxParser p = veltrane::parser::NewDocxParser({true, true, 0, 0}, veltrane::common::SystemClock());
  p.SetMaxPartSize(8 << 20);
  (void)p.Parse(file.path());
  return 0;
}
