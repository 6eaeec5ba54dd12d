/*
 * Opens a ZIP archive through libzip, from a path or from bytes in memory, and reads its entries
 * by index or raw name. The object owns the archive handle and, for the in-memory case, the buffer
 * that libzip reads without copying, so the two move together and the buffer must outlive the
 * handle. Failures are returned as errors: file system causes as OS errors, other libzip failures
 * as corruption, and size or cancellation limits with messages of their own.
 */
#include "parser/zip_package.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace veltrane::parser {

namespace {

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// What libzip reports about the package's own bytes: the file is no (intact) ZIP.
common::Error ZipError(zip_error_t* err) {
  if (zip_error_code_zip(err) == ZIP_ER_NOZIP)
    return common::Error("zip: not a valid zip file", common::ErrorCode::kCorrupt);
  return common::Error("zip: " + LowerFirst(zip_error_strerror(err)), common::ErrorCode::kCorrupt);
}

}  // namespace

common::Result<ZipPackage> ZipPackage::Open(const std::string& path) {
  int code = 0;
  struct zip* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    zip_error_t err;
    // A failed zip_open leaves only its code. For system failures this call also picks up errno,
    // so nothing that could change errno may come between the two.
    zip_error_init_with_code(&err, code);
    common::Error e = ZipError(&err);
    if (code == ZIP_ER_NOENT) {
      e = common::OsError("open", path, ENOENT);
    } else if ((code == ZIP_ER_OPEN || code == ZIP_ER_READ) && zip_error_code_system(&err) != 0) {
      e = common::OsError(code == ZIP_ER_OPEN ? "open" : "read", path, zip_error_code_system(&err));
    }
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  return ZipPackage(za);
}

common::Result<ZipPackage> ZipPackage::OpenBytes(std::string bytes) {
  // Kept on the heap so that the characters stay at one address when the package is moved; a short
  // string held directly would carry its bytes along.
  auto held = std::make_unique<const std::string>(std::move(bytes));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_buffer_create(held->data(), held->size(), 0, &err);
  struct zip* za = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &err);
  if (za == nullptr) {
    // libzip takes over the source only when the open succeeds, so a failed open leaves it to be
    // freed here.
    if (source != nullptr) zip_source_free(source);
    common::Error e = ZipError(&err);
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  zip_error_fini(&err);
  return ZipPackage(za, std::move(held));
}

ZipPackage::ZipPackage(ZipPackage&& other) noexcept : archive_(other.archive_), bytes_(std::move(other.bytes_)) {
  other.archive_ = nullptr;
}

ZipPackage& ZipPackage::operator=(ZipPackage&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = other.archive_;
    other.archive_ = nullptr;
    // Replaced last, because the old archive reads from the old bytes and has to be discarded
    // before they go.
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

ZipPackage::~ZipPackage() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::int64_t ZipPackage::EntryCount() const { return zip_get_num_entries(archive_, 0); }

std::string ZipPackage::Name(std::int64_t index) const {
  const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
  return name == nullptr ? std::string() : std::string(name);
}

// Scans the directory from index 0 on each call, so looking up many names costs entries times
// names. Names are compared byte for byte, case included.
std::optional<std::int64_t> ZipPackage::Find(const std::string& name) const {
  std::int64_t n = EntryCount();
  for (std::int64_t i = 0; i < n; ++i) {
    const char* got = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (got != nullptr && name == got) return i;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ZipPackage::DeclaredSize(std::int64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return std::nullopt;
  }
  // The size is an unsigned 64-bit number; without the clamp a huge one would turn negative and
  // slip under a caller's cap.
  return static_cast<std::int64_t>(std::min<zip_uint64_t>(st.size, INT64_MAX));
}

common::Result<std::string> ZipPackage::Read(std::int64_t index, std::int64_t max_size,
                                             const std::function<bool()>& cancelled) const {
  zip_stat_t st;
  zip_stat_init(&st);
  auto idx = static_cast<zip_uint64_t>(index);
  if (zip_stat_index(archive_, idx, 0, &st) != 0)
    return std::unexpected(ZipError(zip_get_error(archive_)));
  std::string name = Name(index);
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > static_cast<zip_uint64_t>(max_size)) {
    return common::Fail(
        fmt::format("压缩包条目 {} 过大（{} 字节，上限 {} 字节）", name, st.size, max_size));
  }
  zip_file_t* f = zip_fopen_index(archive_, idx, 0);
  if (f == nullptr) return std::unexpected(ZipError(zip_get_error(archive_)));
  std::string out;
  // Comes after the check above, so a declared size cannot reserve more than max_size.
  if ((st.valid & ZIP_STAT_SIZE) != 0) out.reserve(static_cast<std::size_t>(st.size));
  char buf[65536];
  for (int block = 1;; ++block) {
    // 16 blocks of 65536 bytes make 1 MiB. The first question comes before the 16th read, so a
    // small entry is read without asking.
    if (block % 16 == 0 && cancelled && cancelled()) {
      zip_fclose(f);
      return common::Fail("解析已取消", common::ErrorCode::kCancelled);
    }
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      // The error belongs to the open entry and must be taken before zip_fclose frees it.
      common::Error e = ZipError(zip_file_get_error(f));
      zip_fclose(f);
      return std::unexpected(e);
    }
    if (n == 0) break;
    // Counts the bytes really inflated, before they are appended; an entry of exactly max_size
    // passes.
    if (static_cast<std::int64_t>(out.size()) + n > max_size) {
      zip_fclose(f);
      return common::Fail(fmt::format("压缩包条目 {} 过大（上限 {} 字节）", name, max_size));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

common::Result<std::string> ZipPackage::ReadNamed(const std::string& name,
                                                  std::int64_t max_size) const {
  auto idx = Find(name);
  if (!idx) return common::Fail("zip: file not found: " + name);
  return Read(*idx, max_size);
}

}  // namespace veltrane::parser
