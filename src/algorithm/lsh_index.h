// Banded locality-sensitive index over MinHash signatures: documents that agree on every value
// of some band share that band's bucket.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "algorithm/minhash.h"

namespace veltrane::algorithm {

struct LSHStats {
  int BucketCount = 0;
  int DocumentCount = 0;  // distinct documents over all buckets
  double AverageBucketSize = 0;
  int MaxBucketSize = 0;
  int Bands = 0;
  int Rows = 0;
};

// Grows only. Add takes the write lock, the queries the read lock, so queries run side by side.
class LSHIndex {
 public:
  // Bands below 1 mean 16, rows below 1 mean 8.
  LSHIndex(int bands, int rows);

  int Bands() const { return bands_; }
  int Rows() const { return rows_; }

  // Files the document under "band<b>-<key>" for every band, once per bucket.
  void Add(const std::string& doc_id, const MinHashSignature& sig);
  // The distinct documents sharing a bucket with the signature, the signature's own document
  // included when it was added; in first-seen order.
  std::vector<std::string> QueryCandidates(const MinHashSignature& sig) const;
  // FNV-1a over the band's values (eight bytes each, least significant first), lower-case hex.
  std::string ComputeBucketKey(int band, const MinHashSignature& sig) const;
  LSHStats GetStats() const;

  // A copy of the buckets, by name.
  std::map<std::string, std::vector<std::string>> Buckets() const;

 private:
  std::string BucketName(int band, const MinHashSignature& sig) const;

  int bands_;
  int rows_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::vector<std::string>> buckets_;
};

inline LSHIndex NewLSHIndex(int bands, int rows) { return LSHIndex(bands, rows); }

}  // namespace veltrane::algorithm
