/*
 * Steps through a RAR archive from block header to block header, skipping the packed data, and
 * collects one record per file header. ReadRarChecksums picks the walker by the marker at the
 * file's start: WalkRar4 reads fixed offsets, WalkRar5 decodes variable-length fields with Vint.
 * Both read through one Reader whose single buffer each call to At overwrites, so a view must be
 * used up before the next block is read.
 */
#include "parser/archive/rar_checksums.h"

#include <string_view>

#include "common/file.h"

namespace veltrane::parser {
namespace {

using Checksums = std::vector<std::optional<RarChecksum>>;

// The length is given because the marker ends in a zero byte, which a plain C string would drop.
constexpr std::string_view kRar4Marker("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Marker("Rar!\x1a\x07\x01\x00", 8);
// Enough for any header field read here: a RAR 4 file header's fixed part with its high
// sizes, a RAR 5 header's fields before the name.
constexpr std::size_t kHeadBytes = 64;

class Reader {
 public:
  explicit Reader(common::File& file) : file_(file) {}
  // The head of the block at `at`; its length is what could be read.
  std::string_view At(std::uint64_t at) {
    auto n = file_.ReadAt(buf_, sizeof buf_, static_cast<std::int64_t>(at));
    // A failed read gives an empty view, which ends either walk.
    return std::string_view(buf_, n ? *n : 0);
  }

 private:
  common::File& file_;
  char buf_[kHeadBytes];
};

// The caller checks that `at + bytes` lies within `s`. The highest byte goes in first: 34 12 gives
// 0x12, then 0x1234.
std::uint64_t Le(std::string_view s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void WalkRar4(Reader& r, Checksums& out) {
  constexpr unsigned char kFileHead = 0x74, kEndHead = 0x7B;
  constexpr unsigned kLongBlock = 0x8000, kLargeFile = 0x0100, kEncrypted = 0x0004,
                     kDirMask = 0x00E0;
  // Base block (7 bytes), then sizes, host, CRC, time, version, method, name size, attributes.
  constexpr std::size_t kFileFixed = 32;
  std::uint64_t pos = kRar4Marker.size();
  while (true) {
    std::string_view h = r.At(pos);
    if (h.size() < 7) return;
    const auto type = static_cast<unsigned char>(h[2]);
    const auto flags = static_cast<unsigned>(Le(h, 3, 2));
    const std::uint64_t size = Le(h, 5, 2);
    // A size below 7 cannot even cover the base block, and a zero size without data would keep the
    // walk on this block forever.
    if (size < 7 || type == kEndHead) return;
    std::uint64_t data = 0;
    if (type == kFileHead) {
      const bool large = (flags & kLargeFile) != 0;
      if (h.size() < kFileFixed + (large ? 8 : 0)) return;
      // A large file keeps the upper halves of its sizes after the fixed part: low 0x10 with high
      // 1 gives 0x100000010.
      data = Le(h, 7, 4) | (large ? Le(h, 32, 4) << 32 : 0);
      const bool checked = (flags & kDirMask) != kDirMask && (flags & kEncrypted) == 0;
      const std::uint64_t unpacked = Le(h, 11, 4) | (large ? Le(h, 36, 4) << 32 : 0);
      const RarChecksum sum{static_cast<std::uint32_t>(Le(h, 16, 4)), unpacked};
      // An entry without a usable checksum still takes its place, so that positions keep matching
      // the archive's entries.
      out.push_back(checked ? std::optional<RarChecksum>(sum) : std::nullopt);
    } else if ((flags & kLongBlock) != 0) {
      if (h.size() < 11) return;
      data = Le(h, 7, 4);
    }
    pos += size + data;
  }
}

// RAR 5's variable-length integers, seven bits a byte, low first.
bool Vint(std::string_view s, std::size_t& at, std::uint64_t& v) {
  // The top bit of a byte says that another follows: 85 02 gives 5 + (2 << 7) = 261. False means
  // the bytes ran out or ten of them held no end.
  v = 0;
  for (int shift = 0; shift < 64 && at < s.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(s[at++]);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

void WalkRar5(Reader& r, Checksums& out) {
  constexpr std::uint64_t kFileHead = 2, kEndHead = 5;
  constexpr std::uint64_t kHasExtra = 0x01, kHasData = 0x02;
  constexpr std::uint64_t kDir = 0x01, kHasTime = 0x02, kHasCrc = 0x04;
  std::uint64_t pos = kRar5Marker.size();
  while (true) {
    std::string_view h = r.At(pos);
    std::size_t at = 4;  // after the header's own CRC-32
    std::uint64_t size = 0, type = 0, flags = 0, extra = 0, data = 0;
    if (!Vint(h, at, size) || size == 0) return;
    // The size counts from the byte after itself, so this is worked out while `at` stands there: a
    // block at 8 with a one-byte size of 20 ends at 8 + 5 + 20 = 33.
    const std::uint64_t next = pos + at + size;
    if (!Vint(h, at, type) || !Vint(h, at, flags)) return;
    if (type == kEndHead) return;
    // The extra area's size is decoded only to reach the data size behind it.
    if ((flags & kHasExtra) != 0 && !Vint(h, at, extra)) return;
    if ((flags & kHasData) != 0 && !Vint(h, at, data)) return;
    // Service headers (comments, recovery records) share the layout but are no entries.
    if (type == kFileHead) {
      std::uint64_t fileFlags = 0, unpacked = 0, attributes = 0;
      if (!Vint(h, at, fileFlags) || !Vint(h, at, unpacked) || !Vint(h, at, attributes)) return;
      if ((fileFlags & kHasTime) != 0) at += 4;
      std::optional<RarChecksum> crc;
      if ((fileFlags & kHasCrc) != 0) {
        if (at + 4 > h.size()) return;
        crc = RarChecksum{static_cast<std::uint32_t>(Le(h, at, 4)), unpacked};
      }
      out.push_back((fileFlags & kDir) != 0 ? std::nullopt : crc);
    }
    pos = next + data;
  }
}

}  // namespace

std::vector<std::optional<RarChecksum>> ReadRarChecksums(const std::string& path) {
  Checksums out;
  auto file = common::File::Open(path, common::File::kReadOnly);
  if (!file) return out;
  Reader r(*file);
  std::string_view head = r.At(0);
  if (head.starts_with(kRar5Marker)) {
    WalkRar5(r, out);
  } else if (head.starts_with(kRar4Marker)) {
    WalkRar4(r, out);
  }
  return out;
}

}  // namespace veltrane::parser
