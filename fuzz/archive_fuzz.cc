// ZIP and RAR unpacking on arbitrary bytes, under small caps: whatever the archive says, only
// plain files and folders without special bits appear, all inside the destination, and the
// bytes on disk stay within the total cap.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/file_util.h"
#include "common/locale.h"
#include "fuzz_file.h"
#include "log/logger.h"
#include "parser/archive/archive_processor.h"

namespace {

namespace fs = std::filesystem;

void CheckTree(const std::string& root, const std::string& dest, std::int64_t cap) {
  std::error_code ec;
  // Each folder above the destination holds only the next one: nothing climbed out.
  for (fs::path p = dest; p != fs::path(root); p = p.parent_path()) {
    for (const auto& e : fs::directory_iterator(p.parent_path(), ec)) {
      if (e.path() != p) std::abort();
    }
  }
  if (!fs::exists(dest)) return;
  std::int64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::end(it); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) std::abort();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) std::abort();
    if ((st.st_mode & 07000) != 0) std::abort();
    if (S_ISREG(st.st_mode)) total += st.st_size;
  }
  if (total > cap) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltrane::common::UseUtf8Locale();
  // Skipped entries are logged; on the console they would only bury libFuzzer's own lines.
  veltrane::log::GetLogger()->SetLevel(veltrane::log::LogLevel::Error);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool rar = bytes.substr(0, 4) == "Rar!";
  FuzzFile file(data, size, rar ? ".rar" : ".zip");
  char root[] = "/tmp/veltrane_fuzz_dest_XXXXXX";
  if (::mkdtemp(root) == nullptr) std::abort();
  std::string dest = std::string(root) + "/up/up/dest";
  veltrane::parser::ArchiveLimits limits;
  limits.MaxEntries = 2000;
  limits.MaxEntryBytes = 1 << 20;
  limits.MaxTotalBytes = 4 << 20;
  limits.RatioFloor = 64 << 10;
  if (veltrane::common::MkdirAll(dest, 0755)) {
    if (rar) {
      (void)veltrane::parser::ExtractRar(file.path(), dest, limits);
    } else {
      (void)veltrane::parser::ExtractZip(file.path(), dest, limits);
    }
    CheckTree(root, dest, limits.MaxTotalBytes);
  }
  if (!veltrane::common::RemoveAll(root)) std::abort();
  return 0;
}
