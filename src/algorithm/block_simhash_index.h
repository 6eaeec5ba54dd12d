// SimHash index of text blocks: blocks within a few bits are found through exact lookups of
// four 16-bit segments instead of a comparison with every block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltrane::algorithm {

// One text block, or with BlockID -1 a whole document.
struct BlockSimHash {
  std::string DocID;
  int BlockID = 0;
  int StartPos = 0;  // code points into the document text
  int EndPos = 0;    // just after the block
  std::uint64_t Hash = 0;
  int WordCount = 0;  // EndPos - StartPos
};

// Blocks are shared between their maker's lists and the index, never copied by it.
using BlockPtr = std::shared_ptr<const BlockSimHash>;

struct BlockCandidate {
  BlockPtr Block;
  int Distance = 0;  // Hamming distance to the asking block
};

struct BlockIndexStats {
  int SegmentCount = 0;
  int BitsPerSeg = 0;
  int DocumentCount = 0;
  int BlockCount = 0;  // entries of all segment buckets divided by the segment count
  int BucketCount = 0;
  double AverageBucketSize = 0;
  int MaxBucketSize = 0;
};

// Grows only; Add and AddBlocks take the write lock, queries and statistics the read lock.
class BlockSimHashIndex {
 public:
  static constexpr int kSegmentCount = 4;
  static constexpr int kBitsPerSeg = 16;
  static constexpr std::uint64_t kSegMask = 0xFFFF;

  // A null block is skipped. No search for an earlier copy is made.
  void Add(const BlockPtr& block);
  void AddBlocks(std::span<const BlockPtr> blocks);

  // Blocks of other documents that share a whole segment with the block and lie within
  // max_distance bits, each once, nearest first (ties in the order they were met). None for a
  // null block or a negative max_distance.
  std::vector<BlockCandidate> QueryCandidates(const BlockSimHash* block, int max_distance) const;
  std::vector<BlockCandidate> QueryCandidates(const BlockPtr& block, int max_distance) const {
    return QueryCandidates(block.get(), max_distance);
  }

  // Bits [16i, 16i+16) of the hash; 0 for a segment that would start at bit 64 or beyond.
  static std::uint64_t SegmentValue(std::uint64_t hash, int segment);

  BlockIndexStats GetStats() const;

 private:
  void AddLocked(const BlockPtr& block);

  mutable std::shared_mutex mu_;
  std::array<std::unordered_map<std::uint64_t, std::vector<BlockPtr>>, kSegmentCount> segments_;
  std::unordered_map<std::string, std::vector<BlockPtr>> docBlocks_;
};

inline BlockSimHashIndex NewBlockSimHashIndex() { return BlockSimHashIndex(); }

}  // namespace veltrane::algorithm
