/*
 * Makes identifiers and checks their form. Time-based ones draw on a single process-wide atomic,
 * which keeps them increasing across threads. Record identifiers add kernel randomness and fall
 * back to the time alone if that fails, whereas RandomBytes, behind RandomHex and NewUuidV4,
 * aborts the process on failure.
 */
#include "common/id.h"

#include <sys/random.h>

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "common/hash.h"

namespace veltrane::common {

std::int64_t UniqueUnixNano() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t prev = last.load(std::memory_order_relaxed);
  std::int64_t next;
  do {
    // With 100 as the last value, a clock reading of 100 or 90 gives 101. If another thread stores
    // first, the exchange fails and reloads `prev`, so the next round builds on that thread's
    // value. Relaxed order is enough because only this one variable is involved.
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return next;
}

std::string NewTimeId(std::string_view prefix) {
  return std::string(prefix) + "_" + std::to_string(UniqueUnixNano());
}

bool IsTimeId(std::string_view id, std::string_view prefix) {
  // The length check guarantees at least one character after "_" and keeps the index in range.
  if (!id.starts_with(prefix) || id.size() <= prefix.size() + 1 || id[prefix.size()] != '_') return false;
  const std::string_view digits = id.substr(prefix.size() + 1);
  return digits.size() <= 19 &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

namespace {
constexpr std::size_t kRecordRandomBytes = 6;
}  // namespace

std::string NewRecordId(std::string_view prefix) {
  char bytes[kRecordRandomBytes];
  std::string id = NewTimeId(prefix);
  if (FillFromKernelRandom(bytes, sizeof bytes)) id += "_" + HexEncode(std::string_view(bytes, sizeof bytes));
  return id;
}

bool IsRecordId(std::string_view id, std::string_view prefix) {
  if (IsTimeId(id, prefix)) return true;
  constexpr std::size_t kDigits = 2 * kRecordRandomBytes;
  // Cuts from the end, as the prefix may itself contain "_": "doc_17_0123456789ab" has 19
  // characters, so the separator is at index 6 and "doc_17" goes to IsTimeId.
  if (id.size() < kDigits + 1 || id[id.size() - kDigits - 1] != '_') return false;
  return IsTimeId(id.substr(0, id.size() - kDigits - 1), prefix) &&
         id.substr(id.size() - kDigits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // Without a working secure source no key or identifier can be trusted.
    std::abort();
  }
  return out;
}

bool FillFromKernelRandom(void* buf, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  while (got < size) {
    // The kernel may return fewer bytes than asked for, so the next call continues after those
    // already filled.
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RandomHex(std::size_t n_bytes) { return HexEncode(RandomBytes(n_bytes)); }

std::string NewUuidV4() {
  std::string b = RandomBytes(16);
  // Sets the version: 0xAB becomes 0x4B, so the third group starts with "4".
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  // Sets the variant bits to binary 10: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, a
  // or b.
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  const std::string hex = HexEncode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace veltrane::common
