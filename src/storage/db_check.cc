#include "storage/db_check.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/file.h"
#include "storage/adiantum.h"
#include "storage/hex.h"
#include "storage/wal_check.h"

namespace veltrane::storage {
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kChunkBlocks = 256;
constexpr std::size_t kWalHeader = kWalHeaderBytes;
constexpr std::size_t kWalFrameHeader = kWalFrameHeaderBytes;
// A log larger than this is not read for its pages; its database is then only checked for
// its length and header.
constexpr std::int64_t kMaxWalBytes = std::int64_t{256} << 20;
constexpr std::string_view kMagic{"SQLite format 3\0", 16};

std::uint32_t U16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t U32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A file opened for reading, or why it could not be.
class File {
 public:
  explicit File(const std::string& path) : opened_(common::File::Open(path, common::File::kReadOnly)) {}
  bool is_open() const { return opened_.has_value(); }
  // Why the open failed; only when !is_open().
  const common::Error& open_error() const { return opened_.error(); }
  common::Result<std::int64_t> Size() const {
    auto info = opened_->Info();
    if (!info) return std::unexpected(info.error());
    return info->size;
  }

  // Whole bytes read at `offset`; fewer only at the end of the file.
  common::Result<std::size_t> ReadAt(std::uint8_t* out, std::size_t n, std::int64_t offset) const {
    std::size_t got = 0;
    while (got < n) {
      auto r = opened_->ReadAt(reinterpret_cast<char*>(out) + got, n - got, offset + static_cast<std::int64_t>(got));
      if (!r) return std::unexpected(r.error());
      if (*r == 0) break;
      got += *r;
    }
    return got;
  }

 private:
  mutable common::Result<common::File> opened_;
};

void Decrypt(Adiantum& cipher, std::uint8_t* block, std::int64_t offset) {
  std::uint8_t tweak[8];
  const auto v = static_cast<std::uint64_t>(offset);
  for (int i = 0; i < 8; ++i) tweak[i] = static_cast<std::uint8_t>(v >> (8 * i));
  cipher.Decrypt(tweak, std::span<std::uint8_t>(block, kBlock));
}

// A b-tree page whose header and cell pointers fit the page, or a page that begins with a
// page number: the next page of an overflow chain or of the free list, or 0.
bool PlausiblePage(const std::uint8_t* p, std::size_t header_at, std::uint32_t max_page) {
  const std::uint8_t flag = p[header_at];
  if (flag != 2 && flag != 5 && flag != 10 && flag != 13) return header_at == 0 && U32(p) <= max_page;
  const bool interior = flag == 2 || flag == 5;
  const std::size_t cells_at = header_at + (interior ? 12 : 8);
  const std::uint32_t freeblock = U16(p + header_at + 1);
  const std::uint32_t cells = U16(p + header_at + 3);
  std::uint32_t content = U16(p + header_at + 5);
  if (content == 0) content = 65536;
  if (p[header_at + 7] > 60 || cells_at + 2 * std::size_t{cells} > content || content > kBlock) return false;
  if (freeblock != 0 && (freeblock < content || freeblock > kBlock - 4)) return false;
  if (interior) {
    const std::uint32_t right = U32(p + header_at + 8);
    if (right < 2 || right > max_page) return false;
  }
  for (std::uint32_t i = 0; i < cells; ++i) {
    const std::uint32_t at = U16(p + cells_at + 2 * i);
    if (at < content || at >= kBlock) return false;
  }
  return true;
}

// What the log holds: the pages in its frames, whose copies in the database file may be older
// or, after a crash during a checkpoint, torn, and the log still mends them; and what its
// recovery will drop. No pages when the log is missing, empty or not one of ours.
struct LogScan {
  std::unordered_set<std::uint32_t> pages;
  std::size_t frames = 0;
  bool unread = false;  // too large to read
  std::string loss;     // see DescribeLogLoss
};

common::Result<LogScan> ScanLog(const std::string& wal_path, Adiantum& cipher) {
  LogScan out;
  File wal(wal_path);
  if (!wal.is_open()) return out;
  auto wal_size = wal.Size();
  if (!wal_size) return std::unexpected(wal_size.error());
  if (*wal_size > kMaxWalBytes) {
    out.frames = (static_cast<std::size_t>(*wal_size) - kWalHeader) / (kWalFrameHeader + kBlock) + 1;
    out.unread = true;
    return out;
  }
  std::vector<std::uint8_t> plain(static_cast<std::size_t>(*wal_size) / kBlock * kBlock);
  auto got = wal.ReadAt(plain.data(), plain.size(), 0);
  if (!got) return std::unexpected(got.error());
  plain.resize(*got / kBlock * kBlock);
  for (std::size_t at = 0; at < plain.size(); at += kBlock) Decrypt(cipher, plain.data() + at, static_cast<std::int64_t>(at));
  out.loss = DescribeLogLoss(plain, *wal_size, wal_path);
  if (*wal_size < static_cast<std::int64_t>(kBlock)) return out;
  out.frames = (static_cast<std::size_t>(*wal_size) - kWalHeader) / (kWalFrameHeader + kBlock) + 1;
  const std::uint32_t magic = plain.size() >= kWalHeader ? U32(plain.data()) : 0;
  if ((magic != 0x377f0682 && magic != 0x377f0683) || U32(plain.data() + 8) != kBlock) return out;
  for (std::size_t at = kWalHeader; at + kWalFrameHeader <= plain.size(); at += kWalFrameHeader + kBlock) {
    out.pages.insert(U32(plain.data() + at));
  }
  return out;
}

constexpr std::size_t kMaxThreads = 4;

struct PageRange {
  const File& file;
  const std::string& path;
  const std::string& key;
  const std::unordered_set<std::uint32_t>& logged;
  std::uint32_t max_page;
};

struct RangeOutcome {
  std::uint32_t bad_page = 0;  // the first page found damaged, 0 for none
  std::int64_t pages = 0;
};

// Blocks [from, to) of the file; a block another process is writing at this moment may read
// torn, so a block that fails is read again before it counts as damaged.
common::Result<RangeOutcome> CheckRange(const PageRange& r, std::uint64_t from, std::uint64_t to) {
  RangeOutcome out;
  Adiantum cipher(std::span<const std::uint8_t, Adiantum::kKeySize>(reinterpret_cast<const std::uint8_t*>(r.key.data()),
                                                                    Adiantum::kKeySize));
  std::vector<std::uint8_t> chunk(kChunkBlocks * kBlock);
  for (std::uint64_t first = from; first < to; first += kChunkBlocks) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBlocks, to - first));
    auto got = r.file.ReadAt(chunk.data(), n * kBlock, static_cast<std::int64_t>(first * kBlock));
    if (!got) return std::unexpected(got.error());
    const std::size_t whole = *got / kBlock;
    for (std::size_t i = 0; i < whole; ++i) {
      std::uint8_t* block = chunk.data() + i * kBlock;
      const std::uint64_t index = first + i;
      const auto page = static_cast<std::uint32_t>(index + 1);
      const auto offset = static_cast<std::int64_t>(index * kBlock);
      if (r.logged.contains(page)) continue;
      Decrypt(cipher, block, offset);
      const std::size_t header_at = index == 0 ? 100 : 0;
      if (PlausiblePage(block, header_at, r.max_page)) continue;
      bool whole_again = false;
      for (int attempt = 0; attempt < 3 && !whole_again; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto again = r.file.ReadAt(block, kBlock, offset);
        if (!again) return std::unexpected(again.error());
        if (*again < kBlock) break;
        Decrypt(cipher, block, offset);
        whole_again = PlausiblePage(block, header_at, r.max_page);
      }
      if (!whole_again) {
        out.bad_page = page;
        return out;
      }
    }
    out.pages += static_cast<std::int64_t>(whole);
    if (whole < n) break;  // the file shrank meanwhile
  }
  return out;
}

common::Error Damaged(const std::string& path, const std::string& what) {
  return common::Error(fmt::format("数据库文件已损坏: {}: {}", path, what));
}

}  // namespace

common::Result<DatabaseFileCheck> CheckDatabaseFile(const std::string& path, const std::string& hex_key) {
  DatabaseFileCheck out;
  File file(path);
  if (!file.is_open()) {
    if (file.open_error().Is(common::ErrorCode::kNotFound)) return out;
    return std::unexpected(file.open_error());
  }
  auto file_size = file.Size();
  if (!file_size) return std::unexpected(file_size.error());
  const std::int64_t size = *file_size;
  if (size == 0) return out;
  // The encrypting layer only ever stores whole blocks.
  if (size % static_cast<std::int64_t>(kBlock) != 0) {
    return std::unexpected(
        Damaged(path, fmt::format("长度 {} 字节不是整页（{} 字节）的倍数，文件被截断或被改写", size, kBlock)));
  }
  const auto key = DecodeHex(hex_key);
  if (!key || key->size() != Adiantum::kKeySize) return common::Fail("hexkey: the key must be 64 hex digits (32 bytes)");
  Adiantum cipher(std::span<const std::uint8_t, Adiantum::kKeySize>(reinterpret_cast<const std::uint8_t*>(key->data()),
                                                                    Adiantum::kKeySize));
  auto log = ScanLog(path + "-wal", cipher);
  if (!log) return std::unexpected(log.error());
  out.log_loss = log->loss;
  const std::size_t frames = log->frames;
  const auto& logged = log->pages;

  const auto blocks = static_cast<std::uint64_t>(size) / kBlock;
  // The log may add pages beyond the file; no page of either refers past both.
  const auto max_page = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks + frames, 0xffffffffu));
  std::vector<std::uint8_t> first(kBlock);
  auto got = file.ReadAt(first.data(), kBlock, 0);
  if (!got) return std::unexpected(got.error());
  if (*got < kBlock) return out;  // the file shrank meanwhile
  Decrypt(cipher, first.data(), 0);
  // Another key reads the same noise as a damaged first page; SQLite refuses both the way it
  // refuses any file that is not a database, before it writes anything.
  if (std::memcmp(first.data(), kMagic.data(), kMagic.size()) != 0 || U16(first.data() + 16) != kBlock) {
    if (!logged.contains(1)) return out;
  } else {
    // The page count of the header holds when the header is current; with a log in use (a
    // crash, or another process) pages may lie in the log instead.
    const std::uint32_t counted = U32(first.data() + 28);
    if (U32(first.data() + 24) == U32(first.data() + 92) && frames == 0 && counted > blocks) {
      return std::unexpected(Damaged(path, fmt::format("文件头记录 {} 页，文件只有 {} 页，文件被截断", counted, blocks)));
    }
  }
  if (log->unread) return out;

  // The pages are checked in ranges on a few threads: decryption is nearly all the cost.
  const PageRange all{.file = file, .path = path, .key = *key, .logged = logged, .max_page = max_page};
  const std::size_t threads = std::clamp<std::size_t>(blocks / (4 * kChunkBlocks), 1, kMaxThreads);
  std::vector<common::Result<RangeOutcome>> outcomes(threads, RangeOutcome{});
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      const std::uint64_t from = blocks * t / threads;
      const std::uint64_t to = blocks * (t + 1) / threads;
      workers.emplace_back([&all, &outcomes, t, from, to] { outcomes[t] = CheckRange(all, from, to); });
    }
  }
  for (const auto& o : outcomes) {
    if (!o) return std::unexpected(o.error());
    if (o->bad_page != 0) return std::unexpected(Damaged(path, fmt::format("第 {} 页内容无法解读", o->bad_page)));
    out.pages += o->pages;
  }
  return out;
}

}  // namespace veltrane::storage
