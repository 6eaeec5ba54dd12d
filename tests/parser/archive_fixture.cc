#include "archive_fixture.h"

#include <zip.h>

#include <stdexcept>

namespace veltrane::parser::testing {

void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The entries outlive the archive handle, so libzip may read their bytes at close.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + e.name);
    if (e.unixMode != 0) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       e.unixMode << 16);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace veltrane::parser::testing
