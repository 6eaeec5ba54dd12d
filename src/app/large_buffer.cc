#include "app/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace veltrane::app {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLarge = std::size_t{8} << 20;

// Advice only: a system without huge pages on request refuses it and nothing changes.
void AdviseHugePages(const char* data, std::size_t capacity) {
  if (capacity < kLarge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + capacity) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void ReserveLarge(std::string& out, std::size_t bytes) {
  if (out.capacity() - out.size() >= bytes) return;
  out.reserve(out.size() + bytes);
  AdviseHugePages(out.data(), out.capacity());
}

void ReserveLarge(common::JsonWriter& w, std::size_t bytes) {
  const std::string& out = w.str();
  if (out.capacity() - out.size() >= bytes) return;
  w.Reserve(out.size() + bytes);
  AdviseHugePages(w.str().data(), w.str().capacity());
}

}  // namespace veltrane::app
