/*
 * Assembles a compound file in memory as header, FAT sector, directory and stream data, in that
 * order. CompoundFile gives out sector numbers by growing one FAT vector, directory first and then
 * the streams, so the order in which chains are added must stay the order in which the bytes are
 * joined. EncryptedOfficeFile supplies a fixed list of entries to it.
 */
#include "testing/compound_file_builder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace veltrane::testing {

namespace {

constexpr std::size_t kSector = 512;
constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kNone = 0xFFFFFFFF;

void Put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// One 128-byte directory entry, four to a sector. ASCII characters go to the even bytes, which
// makes UTF-16LE, and the length counts the terminator: "Version" gives (7 + 1) * 2 = 16. The left
// sibling is none, so entries chain through `right` alone.
std::string Entry(const std::string& name, unsigned char type, std::uint32_t right, std::uint32_t child,
                  std::uint32_t start, std::uint64_t size) {
  std::string e(128, '\0');
  for (std::size_t k = 0; k < name.size() && k < 31; ++k) e[2 * k] = name[k];
  Put16(e, 64, static_cast<std::uint16_t>(name.empty() ? 0 : (name.size() + 1) * 2));
  e[66] = static_cast<char>(type);
  e[67] = 1;  // black
  Put32(e, 68, kNone);
  Put32(e, 72, right);
  Put32(e, 76, child);
  Put32(e, 116, start);
  Put32(e, 120, static_cast<std::uint32_t>(size));
  return e;
}

}  // namespace

std::string CompoundFile(const std::vector<CompoundEntry>& entries) {
  const std::size_t dir_entries = entries.size() + 1;
  const std::size_t dir_sectors = (dir_entries + 3) / 4;
  std::vector<std::uint32_t> fat = {kFatSector};
  // While an entry is appended, fat.size() is its own sector number, so size + 1 points to the
  // next. Eleven directory entries take three sectors, chained 1 to 2 to 3 to end.
  for (std::size_t k = 0; k < dir_sectors; ++k) fat.push_back(k + 1 == dir_sectors ? kEnd : fat.size() + 1);

  std::string directory = Entry("Root Entry", 5, kNone, entries.empty() ? kNone : 1, kEnd, 0);
  std::string data;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CompoundEntry& e = entries[i];
    // Entry 0 is the root, so item i has number i + 1 and its right neighbour i + 2.
    const std::uint32_t right = i + 1 < entries.size() ? static_cast<std::uint32_t>(i + 2) : kNone;
    std::uint32_t start = kEnd;
    if (!e.storage && !e.data.empty()) {
      start = static_cast<std::uint32_t>(fat.size());
      const std::size_t sectors = (e.data.size() + kSector - 1) / kSector;
      for (std::size_t k = 0; k < sectors; ++k) fat.push_back(k + 1 == sectors ? kEnd : fat.size() + 1);
      std::string padded = e.data;
      padded.resize(sectors * kSector, '\0');
      data += padded;
    }
    directory += Entry(e.name, e.storage ? 1 : 2, right, kNone, start, e.storage ? 0 : e.data.size());
  }
  while (directory.size() < dir_sectors * kSector) directory += Entry("", 0, kNone, kNone, 0, 0);
  if (fat.size() > kSector / 4) std::abort();  // one FAT sector is all this writer makes

  std::string header(kSector, '\0');
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header.data(), sig, sizeof sig);
  Put16(header, 24, 0x003E);
  Put16(header, 26, 3);
  Put16(header, 28, 0xFFFE);
  // A shift of 9 is 2^9 = 512 and has to agree with kSector.
  Put16(header, 30, 9);
  Put16(header, 32, 6);
  Put32(header, 44, 1);
  Put32(header, 48, 1);
  Put32(header, 56, 4096);
  Put32(header, 60, kEnd);
  Put32(header, 68, kEnd);
  Put32(header, 76, 0);
  for (std::size_t k = 1; k < 109; ++k) Put32(header, 76 + 4 * k, kFree);

  std::string fat_sector(kSector, '\0');
  // Unused slots must read as free, not as zero, which would point to sector 0.
  for (std::size_t k = 0; k < kSector / 4; ++k) Put32(fat_sector, 4 * k, k < fat.size() ? fat[k] : kFree);
  return header + fat_sector + directory + data;
}

std::string EncryptedOfficeFile() {
  // The length 8 is given because the bytes contain zeros, at which a plain C string would end.
  const std::string info = std::string("\x04\x00\x04\x00\x40\x00\x00\x00", 8) +
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<encryption "
                           "xmlns=\"http://schemas.microsoft.com/office/2006/encryption\"><keyData saltSize=\"16\" "
                           "blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" cipherAlgorithm=\"AES\" "
                           "cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\"/></encryption>";
  std::string package(4096 + 8, '\0');
  for (std::size_t k = 8; k < package.size(); ++k) package[k] = static_cast<char>((k * 131 + 7) & 0xFF);
  // The literal is split after \x06, or the escape would take in the hex digits D and a.
  return CompoundFile({{"\x06" "DataSpaces", "", true},
                       {"Version", std::string(76, '\x01')},
                       {"DataSpaceMap", std::string(112, '\x02')},
                       {"DataSpaceInfo", "", true},
                       {"StrongEncryptionDataSpace", std::string(64, '\x03')},
                       {"TransformInfo", "", true},
                       {"StrongEncryptionTransform", "", true},
                       {"\x06" "Primary", std::string(200, '\x04')},
                       {"EncryptionInfo", info},
                       {"EncryptedPackage", package}});
}

}  // namespace veltrane::testing
