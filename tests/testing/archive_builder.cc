#include "testing/archive_builder.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>

#include "common/file_util.h"
#include "common/utf8.h"
#include "testing/scratch_dir.h"

namespace veltrane::testing {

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
    if (!e.password.empty() &&
        zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE,
                                e.password.c_str()) != 0) {
      throw std::runtime_error(std::string("zip encryption failed: ") + e.name);
    }
    if (e.unixMode != 0) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       e.unixMode << 16);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

namespace {

std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A block: CRC16 (low half of the CRC-32 of everything after it), then the rest.
std::string Block(const std::string& rest) {
  std::string out;
  Put(out, Crc32(rest) & 0xFFFF, 2);
  return out + rest;
}

// An ASCII stand-in, a zero byte, then every UTF-16 unit as a (low, high) pair: the encoder's
// opcode 2, four to a flag byte.
std::string UnicodeName(const std::string& utf8) {
  std::string out;
  for (char32_t r : common::DecodeUtf8(utf8)) out.push_back(r < 0x80 ? static_cast<char>(r) : '_');
  out.push_back('\0');
  out.push_back('\0');  // the high byte of opcode 1, unused
  std::u16string units;
  for (char32_t r : common::DecodeUtf8(utf8)) {
    if (r >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(r));
    }
  }
  for (std::size_t i = 0; i < units.size(); i += 4) {
    out.push_back(static_cast<char>(0xAA));
    for (std::size_t k = i; k < i + 4 && k < units.size(); ++k) Put(out, units[k], 2);
  }
  return out;
}

std::string Vint(std::uint64_t v) {
  std::string out;
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    out.push_back(static_cast<char>(v != 0 ? b | 0x80 : b));
  } while (v != 0);
  return out;
}

// A RAR 5 header: CRC-32 of the size field and body, the size, the body.
std::string Header5(const std::string& body) {
  std::string size = Vint(body.size());
  std::string out;
  Put(out, Crc32(size + body), 4);
  return out + size + body;
}

}  // namespace

void WriteRar5(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  std::string out("Rar!\x1a\x07\x01\x00", 8);
  out += Header5(Vint(1) + Vint(0) + Vint(0));  // main header: no flags, no archive flags
  for (const auto& e : entries) {
    bool dir = !e.name.empty() && e.name.back() == '/';
    std::string name = dir ? e.name.substr(0, e.name.size() - 1) : e.name;
    std::uint32_t mode = e.unixMode != 0 ? e.unixMode : (dir ? S_IFDIR | 0755 : S_IFREG | 0644);
    std::string body = Vint(2) + Vint(0x02) + Vint(e.data.size());  // file header with data
    body += Vint(dir ? 0x01 : 0x04) + Vint(e.data.size()) + Vint(mode);  // dir, or CRC present
    if (!dir) Put(body, Crc32(e.data), 4);
    body += Vint(0) + Vint(1) + Vint(name.size()) + name;  // stored; host Unix
    out += Header5(body) + e.data;
  }
  out += Header5(Vint(5) + Vint(0) + Vint(0));  // end of archive
  WriteBytes(path, out);
}

void WriteOverlapBomb(const std::string& path, int count, std::int64_t kernelBytes) {
  WriteArchive(path, {{"A/kernel.bin", std::string(static_cast<std::size_t>(kernelBytes), '\0')}});
  auto zip = common::ReadFile(path);
  if (!zip) throw std::runtime_error("cannot read the kernel archive");
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>((*zip)[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>((*zip)[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::uint32_t crc = u32(14), packed = u32(18), size = u32(22);
  const std::size_t local = 30 + u16(26) + u16(28) + packed;
  std::string out = zip->substr(0, local);
  std::string central;
  for (int i = 0; i < count; ++i) {
    std::string name = "A/" + std::to_string(i) + ".bin";
    Put(central, 0x02014b50, 4);
    Put(central, 0x031E, 2);  // made by Unix
    Put(central, 20, 2);
    Put(central, 0, 2);
    Put(central, 8, 2);  // deflated
    Put(central, 0, 4);  // time and date
    Put(central, crc, 4);
    Put(central, packed, 4);
    Put(central, size, 4);
    Put(central, name.size(), 2);
    Put(central, 0, 2);
    Put(central, 0, 2);
    Put(central, 0, 2);
    Put(central, 0, 2);
    Put(central, std::uint64_t{S_IFREG | 0644} << 16, 4);
    Put(central, 0, 4);  // every entry's local record is the first one
    central += name;
  }
  std::string end;
  Put(end, 0x06054b50, 4);
  Put(end, 0, 4);
  Put(end, count, 2);
  Put(end, count, 2);
  Put(end, central.size(), 4);
  Put(end, out.size(), 4);
  Put(end, 0, 2);
  WriteBytes(path, out + central + end);
}

void WriteZipAsGiven(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  std::string local, central;
  for (const auto& e : entries) {
    const bool ascii =
        std::all_of(e.name.begin(), e.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::uint32_t flags = !ascii && common::IsValidUtf8(e.name) ? 0x800 : 0;
    const std::uint32_t crc = Crc32(e.data);
    const std::uint64_t offset = local.size();
    std::string common;  // from the version needed to the name's length, in both headers
    Put(common, 20, 2);
    Put(common, flags, 2);
    Put(common, 0, 2);           // stored
    Put(common, 0x5A210000, 4);  // a DOS time in 2025
    Put(common, crc, 4);
    Put(common, e.data.size(), 4);
    Put(common, e.data.size(), 4);
    Put(common, e.name.size(), 2);
    Put(local, 0x04034b50, 4);
    local += common;
    Put(local, 0, 2);
    local += e.name + e.data;
    Put(central, 0x02014b50, 4);
    Put(central, 0x0314, 2);  // made by Unix
    central += common;
    Put(central, 0, 8);  // extra and comment lengths, disk, internal attributes
    Put(central, std::uint64_t{e.unixMode != 0 ? e.unixMode : S_IFREG | 0644} << 16, 4);
    Put(central, offset, 4);
    central += e.name;
  }
  std::string end;
  Put(end, 0x06054b50, 4);
  Put(end, 0, 4);
  Put(end, entries.size(), 2);
  Put(end, entries.size(), 2);
  Put(end, central.size(), 4);
  Put(end, local.size(), 4);
  Put(end, 0, 2);
  WriteBytes(path, local + central + end);
}

void WriteEmptyEntries(const std::string& path, int count) {
  std::string local, central;
  for (int i = 0; i < count; ++i) {
    std::string name = "e/" + std::to_string(i);
    std::uint64_t offset = local.size();
    Put(local, 0x04034b50, 4);
    Put(local, 10, 2);
    Put(local, 0, 2);
    Put(local, 0, 2);   // stored
    Put(local, 0, 4);   // time and date
    Put(local, 0, 4);  // CRC and both sizes: all 0
    Put(local, 0, 8);
    Put(local, name.size(), 2);
    Put(local, 0, 2);
    local += name;
    Put(central, 0x02014b50, 4);
    Put(central, 0x031E, 2);
    Put(central, 10, 2);
    Put(central, 0, 2);
    Put(central, 0, 2);
    Put(central, 0, 4);
    Put(central, 0, 4);
    Put(central, 0, 8);
    Put(central, name.size(), 2);
    Put(central, 0, 4);  // extra and comment lengths, disk, internal attributes
    Put(central, 0, 4);
    Put(central, std::uint64_t{S_IFREG | 0644} << 16, 4);
    Put(central, offset, 4);
    central += name;
  }
  const std::uint64_t centralAt = local.size();
  std::string end;
  Put(end, 0x06064b50, 4);  // ZIP64 end record: the counts do not fit 16 bits
  Put(end, 44, 8);
  Put(end, 45, 2);
  Put(end, 45, 2);
  Put(end, 0, 8);  // this disk, the central directory's disk
  Put(end, count, 8);
  Put(end, count, 8);
  Put(end, central.size(), 8);
  Put(end, centralAt, 8);
  Put(end, 0x07064b50, 4);  // its locator
  Put(end, 0, 4);
  Put(end, centralAt + central.size(), 8);
  Put(end, 1, 4);
  Put(end, 0x06054b50, 4);
  Put(end, 0, 4);
  Put(end, 0xFFFF, 2);
  Put(end, 0xFFFF, 2);
  Put(end, central.size(), 4);
  Put(end, centralAt, 4);
  Put(end, 0, 2);
  WriteBytes(path, local + central + end);
}

void WriteRar4(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string main;
  Put(main, 0x73, 1);
  Put(main, 0, 2);
  Put(main, 13, 2);
  Put(main, 0, 6);
  out += Block(main);
  for (const auto& e : entries) {
    bool dir = !e.name.empty() && e.name.back() == '/';
    std::string name = dir ? e.name.substr(0, e.name.size() - 1) : e.name;
    std::uint32_t mode = e.unixMode != 0 ? e.unixMode : (dir ? S_IFDIR | 0755 : S_IFREG | 0644);
    // Bytes that are not UTF-8 are a local code page's name, stored alone as Chinese-locale
    // tools store it.
    bool unicode = common::IsValidUtf8(name) &&
                   !std::all_of(name.begin(), name.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (unicode) name = UnicodeName(name);
    std::string h;
    Put(h, 0x74, 1);
    Put(h, 0x8000 | (dir ? 0xE0 : 0) | (unicode ? 0x200 : 0), 2);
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
    out += Block(h) + e.data;
  }
  std::string end;
  Put(end, 0x7B, 1);
  Put(end, 0x4000, 2);
  Put(end, 7, 2);
  out += Block(end);
  WriteBytes(path, out);
}

}  // namespace veltrane::testing
