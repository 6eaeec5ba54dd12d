/*
 * Works out which writes in a decrypted write-ahead log SQLite's recovery cannot bring back, and
 * describes the loss in a message, or returns an empty string when it finds none to report. It
 * looks at the file's tail, then the log header, then follows the frame checksums to the point
 * where recovery stops and searches beyond it. The bytes are only read, so the log is left
 * unchanged.
 */
#include "storage/wal_check.h"

#include <fmt/format.h>

namespace veltrane::storage {
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kHeader = kWalHeaderBytes;
constexpr std::size_t kFrameHeader = kWalFrameHeaderBytes;
constexpr std::uint32_t kVersion = 3007000;

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t Le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// SQLite's running log checksum over pairs of 32-bit words, in the byte order the magic names.
struct Checksum {
  std::uint32_t s0 = 0;
  std::uint32_t s1 = 0;
  bool big_endian = true;

  // Sums wrap at 32 bits, as the format expects, and s1 takes in the s0 just updated: from zero,
  // the words 1 and 2 give s0 = 1 and s1 = 3. Bytes beyond a multiple of 8 are ignored.
  void Add(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      s0 += (big_endian ? Be32(p + i) : Le32(p + i)) + s1;
      s1 += (big_endian ? Be32(p + i + 4) : Le32(p + i + 4)) + s0;
    }
  }
  // Stored checksums are big-endian whatever byte order the magic names for the sums.
  bool Matches(const std::uint8_t* stored) const { return s0 == Be32(stored) && s1 == Be32(stored + 4); }
};

bool AllZero(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

std::string DescribeLogLoss(std::span<const std::uint8_t> plain, std::int64_t file_size, const std::string& path) {
  // A file of 10000 bytes holds two full blocks and a tail of 1808.
  const std::size_t torn = static_cast<std::size_t>(file_size) % kBlock;
  const std::string torn_loss =
      torn == 0 ? std::string()
                : fmt::format("预写日志 {} 末尾 {} 字节不足一个加密块（写入中断或断电所致），其中的写入无法恢复，"
                              "数据库按此前提交的内容打开",
                              path, torn);
  if (plain.size() < kHeader || AllZero(plain.first(kHeader))) return torn_loss;

  const std::uint8_t* h = plain.data();
  const std::uint32_t magic = Be32(h);
  const std::uint32_t page_size = Be32(h + 8);
  Checksum sum{.big_endian = (magic & 1) != 0};
  // Covers the header up to its own checksum at byte 24. The first frame continues from this sum.
  sum.Add(h, 24);
  const bool header_whole = (magic & ~1u) == 0x377f0682 && Be32(h + 4) == kVersion && page_size >= 512 &&
                            page_size <= 65536 && (page_size & (page_size - 1)) == 0 && sum.Matches(h + 24);
  // Without a valid header the page size is unknown, so the frame count reported is an estimate
  // based on kBlock.
  const std::size_t frame = kFrameHeader + (header_whole ? page_size : kBlock);
  const std::size_t frames = (plain.size() - kHeader) / frame;
  if (!header_whole) {
    return fmt::format("预写日志 {} 的文件头无法解密或校验不符，日志中的 {} 帧均无法恢复，数据库按最近一次检查点的内容打开",
                       path, frames);
  }

  // The walk of SQLite's recovery: each frame of this generation carries the header's salts
  // and a checksum that runs on from the frame before.
  const auto current = [&](const std::uint8_t* f) {
    return Be32(f) != 0 && Be32(f + 8) == Be32(h + 16) && Be32(f + 12) == Be32(h + 20);
  };
  std::size_t kept = 0;
  for (; kept < frames; ++kept) {
    const std::uint8_t* f = h + kHeader + kept * frame;
    if (!current(f)) break;
    // Works on a copy, so `sum` moves on only once a frame has matched.
    Checksum next = sum;
    // Only the page number and commit size are summed from the frame header; the salts and the
    // stored checksum are left out.
    next.Add(f, 8);
    next.Add(f + kFrameHeader, page_size);
    if (!next.Matches(f + 16)) break;
    sum = next;
  }
  // Frames of this generation past the one that failed were written after it: a clean end of
  // the log has none.
  std::size_t later = 0;
  std::size_t commits = 0;
  for (std::size_t i = kept; i < frames; ++i) {
    const std::uint8_t* f = h + kHeader + i * frame;
    if (!current(f)) continue;
    if (i > kept) ++later;
    // A nonzero size field marks a frame that commits a transaction. The frame that failed counts
    // here if its salts still match, though it is not among the later ones: with kept = 4 the
    // message names frame 5, and `later` starts from frame 6.
    if (Be32(f + 4) != 0) ++commits;
  }
  if (later == 0) return torn_loss;
  return fmt::format("预写日志 {} 第 {} 帧无法解密或校验不符，恢复止于此处：其后 {} 帧、{} 个已提交的事务无法恢复，"
                     "数据库按此前提交的内容打开",
                     path, kept + 1, later, commits);
}

}  // namespace veltrane::storage
