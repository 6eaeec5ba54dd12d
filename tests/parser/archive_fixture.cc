/*
 * Writes test archives from a list of entries: ZIP through libzip, RAR 4 byte by byte. The RAR
 * writer builds each header as a string with Put, lets Block prepend the checksum, and hands the
 * finished bytes to WriteBytes.
 */
#include "archive_fixture.h"

#include <zip.h>

#include <stdexcept>

namespace veltrane::parser::testing {

// Throws std::runtime_error when libzip reports a failure. That includes a name given twice, since
// zip_file_add without ZIP_FL_OVERWRITE refuses an existing name.
void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index;
    // The data of a folder entry is ignored.
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The entries outlive the archive handle, so libzip may read their bytes at close.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + e.name);
    if (e.unixMode != 0) {
      // ZIP keeps the Unix mode in the upper 16 bits: S_IFLNK | 0777 is 0xA1FF and is stored as
      // 0xA1FF0000.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       e.unixMode << 16);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace veltrane::parser::testing

#include <sys/stat.h>

#include "test_util.h"

namespace veltrane::parser::testing {
namespace {

std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  // unsigned char keeps bytes from 0x80 up from being sign-extended into the upper bits of crc.
  // Empty data gives 0.
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the low `bytes` bytes of v, lowest first: 0x8000 in two bytes becomes 00 80.
void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A block: CRC16 (low half of the CRC-32 of everything after it), then the rest.
std::string Block(const std::string& rest) {
  std::string out;
  Put(out, Crc32(rest) & 0xFFFF, 2);
  return out + rest;
}

}  // namespace

void WriteRar4(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  // The explicit length keeps the final zero byte, which a plain C string would lose.
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string main;
  Put(main, 0x73, 1);
  Put(main, 0, 2);
  // 2 CRC + 1 type + 2 flags + 2 size + 6 reserved = 13.
  Put(main, 13, 2);
  Put(main, 0, 6);
  out += Block(main);
  for (const auto& e : entries) {
    bool dir = !e.name.empty() && e.name.back() == '/';
    std::string name = dir ? e.name.substr(0, e.name.size() - 1) : e.name;
    std::uint32_t mode = e.unixMode != 0 ? e.unixMode : (dir ? S_IFDIR | 0755 : S_IFREG | 0644);
    std::string h;
    Put(h, 0x74, 1);
    // 0x8000 says that a data size field follows the common header; 0xE0 marks a folder.
    Put(h, 0x8000 | (dir ? 0xE0 : 0), 2);
    // The fixed fields, including the CRC that Block adds, take 32 bytes.
    Put(h, 32 + name.size(), 2);
    Put(h, e.data.size(), 4);  // packed size
    Put(h, e.data.size(), 4);  // unpacked size
    Put(h, 3, 1);              // host: Unix
    Put(h, Crc32(e.data), 4);
    Put(h, 0x5A210000, 4);  // a DOS time in 2025
    Put(h, 20, 1);          // version needed
    Put(h, 0x30, 1);        // stored
    Put(h, name.size(), 2);
    Put(h, mode, 4);
    h += name;
    // The data stays outside Block: the header checksum does not cover it, the CRC of the data
    // does.
    out += Block(h) + e.data;
  }
  std::string end;
  Put(end, 0x7B, 1);
  Put(end, 0x4000, 2);
  Put(end, 7, 2);
  out += Block(end);
  WriteBytes(path, out);
}

}  // namespace veltrane::parser::testing
