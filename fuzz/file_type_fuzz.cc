// The detector on arbitrary bytes under each known extension: one of the kind words, never a
// crash, and a supported kind only when the word is one of the supported ones.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "fuzz_file.h"
#include "parser/file_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kSuffixes[] = {".docx", ".doc", ".pdf", ".xlsx", ".xls",
                                          ".txt",  ".zip", ".rar", ".bin",  ""};
  static const std::set<std::string> kKinds = {"docx", "doc", "pdf", "xlsx", "xls",
                                               "txt",  "zip", "rar", "unknown"};
  const char* suffix = kSuffixes[size > 0 ? data[0] % 10 : 0];
  if (size > 0) {
    ++data;
    --size;
  }
  FuzzFile file(data, size, suffix);
  static const veltrane::parser::Detector detector = veltrane::parser::NewDetector();
  veltrane::parser::Detection d = detector.Detect(file.path());
  if (kKinds.count(std::string(veltrane::parser::FileTypeText(d.type))) == 0) std::abort();
  if (detector.IsSupported(d.type) &&
      (d.type == veltrane::parser::kFileTypeRar || d.type == veltrane::parser::kFileTypeUnknown)) {
    std::abort();
  }
  // A file under four bytes is named by its extension alone.
  if (size < 4 && d.type != detector.detectByExtension(file.path())) std::abort();
  return 0;
}
