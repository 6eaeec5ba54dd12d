// The in-memory index of hashed pictures, by key and by document, under one read-write lock.
// Entries are immutable once added, so the lists handed out stay valid after the lock is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "imagecheck/image_hash.h"

namespace veltrane::imagecheck {

struct ImageHashEntry {
  std::string DocID;
  std::int64_t PageNo = 0;
  std::string ImageID;  // the index key: DocID + "_" + OrigID
  std::string OrigID;
  std::string Format;
  ImageHash Hash;
  int Width = 0;
  int Height = 0;
  std::string MD5;  // of the encoded bytes, lower-case hex
};

using ImageHashEntryPtr = std::shared_ptr<const ImageHashEntry>;

class ImageHashIndex {
 public:
  // Files the entry under its ImageID (replacing one with that key) and appends the key to its
  // document's list; a key added twice is listed twice.
  void Add(ImageHashEntry entry);
  // nullptr when the key is absent.
  ImageHashEntryPtr Get(const std::string& key) const;
  // In the order the keys were added, passing over keys no longer present.
  std::vector<ImageHashEntryPtr> GetByDocID(const std::string& doc_id) const;
  std::vector<ImageHashEntryPtr> GetAll() const;
  bool Remove(const std::string& key);
  int RemoveByDocID(const std::string& doc_id);
  int Size() const;
  int DocCount() const;
  void Clear();
  std::vector<std::string> GetDocIDs() const;
  int GetImageCountByDocID(const std::string& doc_id) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, ImageHashEntryPtr> entries_;
  std::unordered_map<std::string, std::vector<std::string>> by_doc_id_;
};

std::shared_ptr<ImageHashIndex> NewImageHashIndex();

}  // namespace veltrane::imagecheck
