/*
 * Keeps hashed pictures in two maps, one from key to entry and one from document to its list of
 * keys. Lookups by document read the list first and then fetch each entry, so the two maps must
 * change under the same exclusive lock; readers share the lock. The list may name a key twice,
 * while the entry map holds it once.
 */
#include "imagecheck/image_hash_index.h"

#include <algorithm>
#include <mutex>

namespace veltrane::imagecheck {

void ImageHashIndex::Add(ImageHashEntry entry) {
  // Built before the lock is taken, so that readers don't wait for the allocation.
  auto ptr = std::make_shared<const ImageHashEntry>(std::move(entry));
  std::unique_lock lock(mu_);
  by_doc_id_[ptr->DocID].push_back(ptr->ImageID);
  // Must come last, as it empties ptr. The key is still readable here: std::move only casts, and
  // the assignment runs after the lookup.
  entries_[ptr->ImageID] = std::move(ptr);
}

ImageHashEntryPtr ImageHashIndex::Get(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<ImageHashEntryPtr> ImageHashIndex::GetByDocID(const std::string& doc_id) const {
  std::shared_lock lock(mu_);
  std::vector<ImageHashEntryPtr> out;
  auto list = by_doc_id_.find(doc_id);
  if (list == by_doc_id_.end()) return out;
  out.reserve(list->second.size());
  for (const std::string& key : list->second) {
    // Keys k1, k2, k1 yield three pointers, the first and last to the same entry.
    if (auto it = entries_.find(key); it != entries_.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<ImageHashEntryPtr> ImageHashIndex::GetAll() const {
  std::shared_lock lock(mu_);
  std::vector<ImageHashEntryPtr> out;
  out.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) out.push_back(entry);
  return out;
}

bool ImageHashIndex::Remove(const std::string& key) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  // A copy, because erasing may destroy the entry that holds the string.
  const std::string doc_id = it->second->DocID;
  entries_.erase(it);
  if (auto list = by_doc_id_.find(doc_id); list != by_doc_id_.end()) {
    // Drops every listing of the key, repeated ones too.
    std::erase(list->second, key);
    if (list->second.empty()) by_doc_id_.erase(list);
  }
  return true;
}

int ImageHashIndex::RemoveByDocID(const std::string& doc_id) {
  std::unique_lock lock(mu_);
  auto list = by_doc_id_.find(doc_id);
  if (list == by_doc_id_.end()) return 0;
  int removed = 0;
  // Counts entries, not listings: for k1, k1 the second erase returns 0 and the total is 1.
  for (const std::string& key : list->second) removed += static_cast<int>(entries_.erase(key));
  by_doc_id_.erase(list);
  return removed;
}

int ImageHashIndex::Size() const {
  std::shared_lock lock(mu_);
  return static_cast<int>(entries_.size());
}

int ImageHashIndex::DocCount() const {
  std::shared_lock lock(mu_);
  return static_cast<int>(by_doc_id_.size());
}

void ImageHashIndex::Clear() {
  std::unique_lock lock(mu_);
  entries_ = {};
  by_doc_id_ = {};
}

std::vector<std::string> ImageHashIndex::GetDocIDs() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(by_doc_id_.size());
  for (const auto& [doc_id, keys] : by_doc_id_) out.push_back(doc_id);
  return out;
}

// Counts listings, so a key added twice counts as 2 here but as 1 in Size.
int ImageHashIndex::GetImageCountByDocID(const std::string& doc_id) const {
  std::shared_lock lock(mu_);
  auto list = by_doc_id_.find(doc_id);
  return list == by_doc_id_.end() ? 0 : static_cast<int>(list->second.size());
}

std::shared_ptr<ImageHashIndex> NewImageHashIndex() { return std::make_shared<ImageHashIndex>(); }

}  // namespace veltrane::imagecheck
