// An XLSX package from arbitrary bytes.
#include "fuzz_file.h"
#include "parser/xlsx_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size, ".xlsx");
  veltrane::parser::XLSXParser p(veltrane::common::SystemClock());
  // Set before Parse so that the cap of 8 MiB holds for the parsing below.
  p.SetMaxPartSize(8 << 20);
  (void)p.Parse(file.path());
  return 0;
}
