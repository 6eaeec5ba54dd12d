// Heap in use and its high-water mark, counted by replacing the global allocation functions.
// Include from exactly one file of a bench program: the replacements are program-wide.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace veltrane::bench {

inline std::atomic<std::int64_t> g_heap{0};
inline std::atomic<std::int64_t> g_peak{0};

inline void CountAllocation(void* p) {
  if (!p) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const auto now = g_heap.fetch_add(size) + size;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Starts a new high-water mark at the heap now in use and returns that base.
inline std::int64_t ResetPeak() {
  const std::int64_t base = g_heap.load();
  g_peak.store(base);
  return base;
}

}  // namespace veltrane::bench

// The replaced allocation functions pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  veltrane::bench::CountAllocation(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  veltrane::bench::g_heap.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
