// Thumbnails already made, kept between calls within a bound on their bytes. An entry is found
// by the digest of the picture it was made from, so a picture that changed or went is never
// answered from here; its entry ages out.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veltrane::app {

struct Thumbnail {
  std::string dataUrl;  // empty when the picture could not be made into one
  int width = 0;
  int height = 0;
};

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // The thumbnail of `picture` made with `variant` (format, side), made by `make` when not kept.
  Thumbnail Get(std::string_view picture, std::string_view variant, const std::function<Thumbnail()>& make);

  std::size_t bytes() const;
  std::size_t size() const;

 private:
  using Entry = std::pair<std::string, Thumbnail>;
  static std::size_t Cost(const Entry& e) { return e.first.size() + e.second.dataUrl.size() + 64; }

  const std::size_t maxBytes_;
  mutable std::mutex mu_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

}  // namespace veltrane::app
