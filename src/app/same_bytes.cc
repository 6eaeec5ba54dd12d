/*
 * Finds an earlier file with equal content by comparing sizes first and SHA-256 digests after
 * that.
 */
#include "app/same_bytes.h"

#include "common/hash.h"

namespace veltrane::app {

void SameBytes::Add(const std::string& path, std::int64_t size, std::string name) {
  known_.push_back({path, std::move(name), size});
}

const std::string* SameBytes::Digest(const std::string& path) {
  // A failed read is remembered as an empty optional too, so each path is read at most once. Map
  // nodes stay put, so the pointer returned survives later insertions.
  auto [it, fresh] = digests_.try_emplace(path);
  if (fresh) {
    if (auto bytes = env_.ReadFile(path)) it->second = common::Sha256(*bytes);
  }
  return it->second ? &*it->second : nullptr;
}

std::optional<std::string> SameBytes::Earlier(const std::string& path, std::int64_t size) {
  for (const Known& k : known_) {
    if (k.size != size) continue;
    const std::string* mine = Digest(path);
    if (mine == nullptr) return std::nullopt;
    if (const std::string* theirs = Digest(k.path); theirs != nullptr && *theirs == *mine) return k.name;
  }
  return std::nullopt;
}

}  // namespace veltrane::app
