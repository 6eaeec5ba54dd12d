#include "parser/compound_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace veltrane::parser {

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
// A directory of this many sectors is far beyond any real document; past it, or on a loop in
// the sector chain, the walk stops.
constexpr int kMaxDirectorySectors = 4096;
constexpr int kHeaderFatEntries = 109;

std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

class CompoundFile {
 public:
  explicit CompoundFile(const std::string& path) : in_(path, std::ios::binary) {}

  bool ReadHeader() {
    if (!in_.read(reinterpret_cast<char*>(header_.data()), header_.size())) return false;
    if (std::memcmp(header_.data(), kSignature, sizeof kSignature) != 0) return false;
    const unsigned shift = header_[30] | header_[31] << 8;
    if (shift != 9 && shift != 12) return false;
    sector_size_ = std::size_t{1} << shift;
    return true;
  }

  std::uint32_t FirstDirectorySector() const { return Le32(&header_[48]); }

  // The sector's bytes, or nothing past the end of the file.
  std::optional<std::vector<unsigned char>> Sector(std::uint32_t n) {
    if (n > kMaxRegularSector) return std::nullopt;
    std::vector<unsigned char> buf(sector_size_);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>((std::uint64_t{n} + 1) * sector_size_));
    if (!in_.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()))) return std::nullopt;
    return buf;
  }

  // The FAT's entry for sector n; only the FAT sectors listed in the header are used, which
  // cover the first several megabytes of a file, where writers put the directory.
  std::optional<std::uint32_t> Next(std::uint32_t n) {
    const std::size_t per_sector = sector_size_ / 4;
    const std::size_t fat_index = n / per_sector;
    if (fat_index >= kHeaderFatEntries) return std::nullopt;
    const std::uint32_t fat_sector = Le32(&header_[76 + 4 * fat_index]);
    auto fat = Sector(fat_sector);
    if (!fat) return std::nullopt;
    return Le32(&(*fat)[4 * (n % per_sector)]);
  }

 private:
  std::ifstream in_;
  std::array<unsigned char, 512> header_{};
  std::size_t sector_size_ = 512;
};

// A directory entry's name: UTF-16LE, its length in bytes with the terminating zero.
bool NameIs(const unsigned char* entry, std::string_view ascii) {
  const unsigned length = entry[64] | entry[65] << 8;
  if (length != (ascii.size() + 1) * 2) return false;
  for (std::size_t k = 0; k < ascii.size(); ++k) {
    if (entry[2 * k] != static_cast<unsigned char>(ascii[k]) || entry[2 * k + 1] != 0) return false;
  }
  return true;
}

}  // namespace

bool IsEncryptedOfficePackage(const std::string& path) {
  CompoundFile file(path);
  if (!file.ReadHeader()) return false;
  bool info = false, package = false;
  std::uint32_t sector = file.FirstDirectorySector();
  for (int walked = 0; sector != kEndOfChain && walked < kMaxDirectorySectors; ++walked) {
    auto data = file.Sector(sector);
    if (!data) break;
    for (std::size_t at = 0; at + 128 <= data->size(); at += 128) {
      const unsigned char* entry = data->data() + at;
      constexpr unsigned char kStream = 2;
      if (entry[66] != kStream) continue;
      info = info || NameIs(entry, "EncryptionInfo");
      package = package || NameIs(entry, "EncryptedPackage");
    }
    if (info && package) return true;
    auto next = file.Next(sector);
    if (!next) break;
    sector = *next;
  }
  return false;
}

}  // namespace veltrane::parser
