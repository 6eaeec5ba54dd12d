// The PDF reader on arbitrary bytes, pictures and properties on: a document or an error.
#include "fuzz_file.h"
#include "parser/pdf/pdf_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size, ".pdf");
  veltrane::parser::PDFParser p = veltrane::parser::NewPDFParser({true, true, 0, 0}, veltrane::common::SystemClock());
  (void)p.Parse(file.path());
  (void)p.DetectPDFType(file.path());
  return 0;
}
