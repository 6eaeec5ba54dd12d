/*
 * Packs test archives through libzip, then reads or changes header fields in the raw bytes of the
 * finished file. ReadZip walks the central directory by hand and asks libzip only for the
 * contents, so a caller sees the header values as they are on disk. The patch functions share
 * PatchHeaders, which overwrites fields in place and therefore needs an archive that is already
 * closed.
 */
#include "testing/zip_builder.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace veltrane::testing {

void WriteZip(const std::string& path, const Entries& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    if (name.ends_with("/")) {
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // libzip copies nothing until zip_close, so the source must own its bytes.
    void* copy = std::malloc(data.empty() ? 1 : data.size());
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
    // Once added, the source belongs to the archive; when adding fails it is still ours, so it is
    // freed here, and its copy with it.
    if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW) < 0) {
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed for " + name);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

void AddZipEntry(zip_t* za, const std::string& name, const std::string& data) {
  // The extra byte keeps the request above zero for empty data; the entry's size is still
  // data.size().
  void* copy = std::malloc(data.size() + 1);
  std::memcpy(copy, data.data(), data.size());
  zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
  if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) std::abort();
}

// Every part gets the time 10:30:00, 10 << 11 | 30 << 5 = 21440, and the date 2023-06-15, 43 << 9
// | 6 << 5 | 15 = 22223.
void WriteZip(const std::string& path, const std::vector<ZipPart>& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipPart& p : parts) {
    // The final 0 leaves the bytes with the caller: libzip reads them straight from `parts`, which
    // outlives the zip_close below.
    zip_source_t* src = zip_source_buffer(za, p.data.data(), p.data.size(), 0);
    const zip_int64_t idx = zip_file_add(za, p.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), p.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // A fixed, non-zero stamp: copied entries must keep it.
    zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), (10 << 11) | (30 << 5), ((2023 - 1980) << 9) | (6 << 5) | 15,
                         0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint16_t U16(const std::string& s, std::size_t at) {
  // ZIP numbers are little-endian: bytes 50 4B give 0x4B50. The unsigned casts stop a byte above
  // 0x7F from spreading its sign into the high half.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t U32(const std::string& s, std::size_t at) { return U16(s, at) | static_cast<std::uint32_t>(U16(s, at + 2)) << 16; }

}  // namespace

std::vector<ZipEntryInfo> ReadZip(const std::string& path) {
  const std::string raw = Slurp(path);
  std::vector<ZipEntryInfo> out;
  // The end record follows all entries, so the search runs from the back; without one the result
  // is empty.
  const std::size_t eocd = raw.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return out;
  std::size_t at = U32(raw, eocd + 16);
  const std::uint16_t count = U16(raw, eocd + 10);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  // 46 bytes is the fixed part of a central header; a header cut off by the end of the file stops
  // the walk.
  for (std::uint16_t i = 0; i < count && at + 46 <= raw.size(); ++i) {
    ZipEntryInfo e;
    e.method = U16(raw, at + 10);
    e.dos_time = U16(raw, at + 12);
    e.dos_date = U16(raw, at + 14);
    const std::uint16_t name_len = U16(raw, at + 28), extra_len = U16(raw, at + 30), comment_len = U16(raw, at + 32);
    e.name = raw.substr(at + 46, name_len);
    // Name, extra field and comment follow the fixed part, so a 5-byte name with neither of the
    // others moves on by 51.
    at += 46u + name_len + extra_len + comment_len;
    if (za != nullptr) {
      // An entry libzip cannot open keeps its header fields and has empty data.
      if (zip_file_t* f = zip_fopen(za, e.name.c_str(), 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
      }
    }
    out.push_back(std::move(e));
  }
  if (za != nullptr) zip_discard(za);
  return out;
}

std::vector<std::string> EntryNames(const std::vector<ZipEntryInfo>& entries) {
  std::vector<std::string> names;
  for (const ZipEntryInfo& e : entries) names.push_back(e.name);
  return names;
}

// The first match, or null; the pointer leads into `entries` and holds only while that vector
// lives unchanged.
const ZipEntryInfo* FindEntry(const std::vector<ZipEntryInfo>& entries, const std::string& name) {
  for (const ZipEntryInfo& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

namespace {

// Sets 16-bit fields of the named entry's local and central headers: each value at its offset
// in the local header and at its offset in the central one.
struct HeaderField {
  std::size_t local_at, central_at;
  std::uint16_t value;
};

void PatchHeaders(const std::string& path, const std::string& name, const std::vector<HeaderField>& fields) {
  std::string raw = Slurp(path);
  auto patch = [&](const std::string& sig, bool central, std::size_t name_len_at, std::size_t name_at) {
    for (std::size_t at = raw.find(sig); at != std::string::npos; at = raw.find(sig, at + 4)) {
      // The length check keeps "a.xml" from matching "a.xml.rels", and the name check passes over
      // signature bytes that merely occur in an entry's data.
      if (raw.compare(at + name_at, name.size(), name) != 0 || U16(raw, at + name_len_at) != name.size()) continue;
      for (const HeaderField& f : fields) {
        const std::size_t to = at + (central ? f.central_at : f.local_at);
        // Low byte first, as U16 reads it; overwriting two bytes keeps the file's size, so the
        // offsets stored in it stay valid.
        raw[to] = static_cast<char>(f.value & 0xFF);
        raw[to + 1] = static_cast<char>(f.value >> 8);
      }
    }
  };
  // The name length and name sit at 26 and 30 in a local header, at 28 and 46 in a central one.
  patch(std::string("PK\x03\x04", 4), false, 26, 30);
  patch(std::string("PK\x01\x02", 4), true, 28, 46);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << raw;
}

}  // namespace

void PatchMethod(const std::string& path, const std::string& name, std::uint16_t method) {
  // The central header has one more 2-byte version field in front, so the method is at 10 there
  // and at 8 in the local one.
  PatchHeaders(path, name, {{8, 10, method}});
}

void PatchDosTime(const std::string& path, const std::string& name, std::uint16_t dos_time, std::uint16_t dos_date) {
  PatchHeaders(path, name, {{10, 12, dos_time}, {12, 14, dos_date}});
}

}  // namespace veltrane::testing
