/*
 * Hashes each band of a signature to a bucket name and keeps the ids filed under each name, so
 * that a lookup compares names and not signatures. Add and QueryCandidates build their names the
 * same way, which lets a query meet an earlier Add. They do so before taking the lock, since
 * hashing reads only the argument and fields that stay fixed; the lock covers just the bucket map.
 */
#include "algorithm/lsh_index.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "algorithm/fnv.h"

namespace veltrane::algorithm {

LSHIndex::LSHIndex(int bands, int rows) : bands_(bands < 1 ? 16 : bands), rows_(rows < 1 ? 8 : rows) {}

std::string LSHIndex::ComputeBucketKey(int band, const MinHashSignature& sig) const {
  // A signature whose K disagrees with its values is read over the values it really has.
  const std::size_t k = std::min(static_cast<std::size_t>(std::max(sig.K, 0)), sig.Signatures.size());
  // With 8 rows and 20 values, band 2 hashes values 16 to 19, while band 3 would start at 24,
  // hashes none and keeps the offset basis as its key.
  const std::size_t begin = static_cast<std::size_t>(band) * static_cast<std::size_t>(rows_);
  const std::size_t end = std::min(begin + static_cast<std::size_t>(rows_), k);
  std::uint64_t h = kFnvOffsetBasis;
  for (std::size_t i = begin; i < end; ++i) h = Fnv1a64Word(sig.Signatures[i], h);
  return fmt::format("{:x}", h);
}

// The band number keeps equal values in different bands in separate buckets.
std::string LSHIndex::BucketName(int band, const MinHashSignature& sig) const {
  return fmt::format("band{}-{}", band, ComputeBucketKey(band, sig));
}

void LSHIndex::Add(const std::string& doc_id, const MinHashSignature& sig) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(bands_));
  for (int b = 0; b < bands_; ++b) names.push_back(BucketName(b, sig));
  std::unique_lock lock(mu_);
  for (auto& name : names) {
    auto& docs = buckets_[std::move(name)];
    // The search is linear in the bucket's size. An id added again under another signature also
    // stays in its earlier buckets.
    if (std::find(docs.begin(), docs.end(), doc_id) == docs.end()) docs.push_back(doc_id);
  }
}

std::vector<std::string> LSHIndex::QueryCandidates(const MinHashSignature& sig) const {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(bands_));
  for (int b = 0; b < bands_; ++b) names.push_back(BucketName(b, sig));
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::shared_lock lock(mu_);
  for (const auto& name : names) {
    auto it = buckets_.find(name);
    if (it == buckets_.end()) continue;
    for (const auto& doc : it->second) {
      if (seen.insert(doc).second) out.push_back(doc);
    }
  }
  return out;
}

LSHStats LSHIndex::GetStats() const {
  std::shared_lock lock(mu_);
  LSHStats s;
  s.Bands = bands_;
  s.Rows = rows_;
  s.BucketCount = static_cast<int>(buckets_.size());
  // A document filed in 16 bands adds 16 to the total but counts once here.
  std::unordered_set<std::string> docs;
  std::size_t total = 0;
  for (const auto& [name, list] : buckets_) {
    total += list.size();
    s.MaxBucketSize = std::max(s.MaxBucketSize, static_cast<int>(list.size()));
    docs.insert(list.begin(), list.end());
  }
  s.DocumentCount = static_cast<int>(docs.size());
  if (!buckets_.empty()) s.AverageBucketSize = static_cast<double>(total) / static_cast<double>(buckets_.size());
  return s;
}

std::map<std::string, std::vector<std::string>> LSHIndex::Buckets() const {
  std::shared_lock lock(mu_);
  return {buckets_.begin(), buckets_.end()};
}

}  // namespace veltrane::algorithm
