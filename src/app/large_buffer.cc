/*
 * Grows a string or a JSON writer's buffer when its spare room is too small, then advises huge
 * pages if the new capacity is at least 8 MiB.
 */
#include "app/large_buffer.h"

#include "common/huge_pages.h"

namespace veltrane::app {
namespace {

constexpr std::size_t kLarge = std::size_t{8} << 20;

void AdviseHugePages(const char* data, std::size_t capacity) {
  if (capacity >= kLarge) common::AdviseHugePages(data, capacity);
}

}  // namespace

void ReserveLarge(std::string& out, std::size_t bytes) {
  if (out.capacity() - out.size() >= bytes) return;
  out.reserve(out.size() + bytes);
  // Advice follows the reserve because growing may move the data.
  AdviseHugePages(out.data(), out.capacity());
}

void ReserveLarge(common::JsonWriter& w, std::size_t bytes) {
  const std::string& out = w.str();
  if (out.capacity() - out.size() >= bytes) return;
  w.Reserve(out.size() + bytes);
  AdviseHugePages(w.str().data(), w.str().capacity());
}

}  // namespace veltrane::app
