/*
 * A least-recently-used cache: the list holds the entries in order of use, the index points into
 * it, and `bytes_` is the sum of their costs. All three change together under the lock.
 */
#include "app/thumbnail_cache.h"

#include "common/hash.h"

namespace veltrane::app {

Thumbnail ThumbnailCache::Get(std::string_view picture, std::string_view variant,
                              const std::function<Thumbnail()>& make) {
  std::string key = common::Sha256(picture);
  // The digest has a fixed length, so digest and variant cannot run into each other.
  key.push_back('\0');
  key.append(variant);
  {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->second;
    }
  }
  // Made outside the lock: two calls may make the same thumbnail, neither waits on the other.
  Thumbnail made = make();
  std::lock_guard lock(mu_);
  // Another call stored the same key meanwhile; adding it again would count its bytes twice.
  if (index_.contains(key)) return made;
  Entry entry{std::move(key), made};
  const std::size_t cost = Cost(entry);
  // An entry too big for the whole bound would push out everything else.
  if (cost > maxBytes_) return made;
  lru_.push_front(std::move(entry));
  index_.emplace(lru_.front().first, lru_.begin());
  bytes_ += cost;
  while (bytes_ > maxBytes_) {
    bytes_ -= Cost(lru_.back());
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return made;
}

std::size_t ThumbnailCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::size_t ThumbnailCache::size() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

}  // namespace veltrane::app
