// A text file of arbitrary bytes through the encoding guess, decoding, pages and streaming.
#include "fuzz_file.h"
#include "parser/txt_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size, ".txt");
  veltrane::parser::TxtParser p = veltrane::parser::NewTxtParser({}, veltrane::common::SystemClock());
  (void)p.Parse(file.path());
  (void)p.ParseStream(
      file.path(),
      [](const veltrane::parser::TextChunk&) -> veltrane::common::Status { return {}; });
  return 0;
}
