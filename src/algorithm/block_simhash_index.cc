/*
 * Files each block under the four 16-bit pieces of its hash and finds near ones by looking up the
 * same four pieces. A query gathers the blocks sharing a piece, drops those of its own document or
 * too many bits away, and sorts the rest by distance. Adding and querying share the bucket maps
 * under one reader-writer lock, which the public methods take before touching them.
 */
#include "algorithm/block_simhash_index.h"

#include <algorithm>
#include <bit>
#include <mutex>

namespace veltrane::algorithm {

std::uint64_t BlockSimHashIndex::SegmentValue(std::uint64_t hash, int segment) {
  const int shift = segment * kBitsPerSeg;
  // Tested before the shift, because shifting a 64-bit value by 64 or more is undefined.
  if (segment < 0 || shift >= 64) return 0;
  return (hash >> shift) & kSegMask;
}

// The caller must hold the write lock.
void BlockSimHashIndex::AddLocked(const BlockPtr& block) {
  if (!block) return;
  for (int i = 0; i < kSegmentCount; ++i) segments_[i][SegmentValue(block->Hash, i)].push_back(block);
  docBlocks_[block->DocID].push_back(block);
}

void BlockSimHashIndex::Add(const BlockPtr& block) {
  std::unique_lock lock(mu_);
  AddLocked(block);
}

void BlockSimHashIndex::AddBlocks(std::span<const BlockPtr> blocks) {
  std::unique_lock lock(mu_);
  for (const auto& b : blocks) AddLocked(b);
}

std::vector<BlockCandidate> BlockSimHashIndex::QueryCandidates(const BlockSimHash* block, int max_distance) const {
  std::vector<BlockCandidate> out;
  if (block == nullptr || max_distance < 0) return out;
  std::unordered_map<const BlockSimHash*, std::size_t> seen;  // by identity, not by value
  std::shared_lock lock(mu_);
  // Up to 3 differing bits leave at least one of the four segments equal, so no such block is
  // missed. From 4 bits on, one flip in each segment hides a block.
  for (int i = 0; i < kSegmentCount; ++i) {
    auto bucket = segments_[i].find(SegmentValue(block->Hash, i));
    if (bucket == segments_[i].end()) continue;
    for (const BlockPtr& other : bucket->second) {
      if (other->DocID == block->DocID) continue;
      const int d = std::popcount(other->Hash ^ block->Hash);
      if (d > max_distance) continue;
      // A block sharing several segments turns up once per segment; the map holds its position in
      // out.
      auto [it, fresh] = seen.try_emplace(other.get(), out.size());
      if (fresh) {
        out.push_back(BlockCandidate{other, d});
      } else {
        out[it->second].Distance = std::min(out[it->second].Distance, d);
      }
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BlockCandidate& a, const BlockCandidate& b) { return a.Distance < b.Distance; });
  return out;
}

BlockIndexStats BlockSimHashIndex::GetStats() const {
  std::shared_lock lock(mu_);
  BlockIndexStats s;
  s.SegmentCount = kSegmentCount;
  s.BitsPerSeg = kBitsPerSeg;
  s.DocumentCount = static_cast<int>(docBlocks_.size());
  std::size_t entries = 0, buckets = 0;
  for (const auto& seg : segments_) {
    buckets += seg.size();
    for (const auto& [value, list] : seg) {
      entries += list.size();
      s.MaxBucketSize = std::max(s.MaxBucketSize, static_cast<int>(list.size()));
    }
  }
  // Each block sits in one bucket per segment, so 40 entries mean 10 blocks.
  s.BlockCount = static_cast<int>(entries / kSegmentCount);
  s.BucketCount = static_cast<int>(buckets);
  if (buckets > 0) s.AverageBucketSize = static_cast<double>(entries) / static_cast<double>(buckets);
  return s;
}

}  // namespace veltrane::algorithm
