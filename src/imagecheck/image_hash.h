// The fingerprint bundle of one picture and its similarities.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "imagecheck/codec/picture.h"
#include "imagecheck/picture_detail.h"

namespace veltrane::imagecheck {

// The fraction of equal bits of two 64-bit hashes (`phashSim`).
double BitSimilarity(std::uint64_t x, std::uint64_t y);

// The 64-bit hashes of one picture, each reduced from a 32 x 32 Lanczos thumbnail with the grey
// level of GreyLevel; bit 0 (least significant) is the top-left cell, row by row.
//  - average: the thumbnail shrunk to 8 x 8; a bit is set where the cell is above the mean;
//  - difference: shrunk to 9 x 8; a bit is set where a cell is darker than its right neighbour;
//  - perceptual: the 8 x 8 lowest DCT-II coefficients of the thumbnail (DC included); a bit is
//    set where the coefficient is above their median.
common::Result<std::uint64_t> AverageHash(const codec::Picture& picture);
common::Result<std::uint64_t> DifferenceHash(const codec::Picture& picture);
common::Result<std::uint64_t> PerceptionHash(const codec::Picture& picture);
// `WaveletHash`: 8 x 8 block means of the 32 x 32 grey thumbnail against their mean.
common::Result<std::uint64_t> WaveletHash(const codec::Picture& picture);

struct ImageHash {
  std::uint64_t AHash = 0;
  std::uint64_t PHash = 0;
  std::uint64_t DHash = 0;
  std::uint64_t WHash = 0;
  std::array<std::uint64_t, 3> RotPHash{};  // turned clockwise by 90, 180 and 270 degrees
  std::uint64_t CenterPHash = 0;            // 0 when not computed
  std::uint64_t EdgePHash = 0;              // 0 when not computed
  std::vector<double> RowProfile;           // 32 entries, or empty when not computed
  std::vector<double> ColProfile;
  PictureDetail Detail;                     // empty when not computed

  // Fills the bundle; fails (leaving it unfinished) when a whole-picture or rotation hash
  // cannot be computed. The centre, corner and profile steps leave their fields empty instead.
  common::Status Calculate(const codec::Picture& picture);

  double Similarity(const ImageHash& other) const;
  double RotationSimilarity(const ImageHash& other) const;
  double BlockSimilarity(const ImageHash& other) const;
  double EnhancedSimilarity(const ImageHash& other) const;
  // EnhancedSimilarity where it is below `candidate`; from there on, when both bundles carry a
  // detail, the detail similarity (the second bundle's detail turned as the turned hashes
  // suggest), which tells apart different pictures that the hashes see alike.
  double ConfirmedSimilarity(const ImageHash& other, double candidate) const;
  // "ahash", "phash", "dhash" or "whash"; any other kind gives Similarity.
  double SimilarityByType(const ImageHash& other, std::string_view kind) const;
  int HashDistance(const ImageHash& other) const;
  // -1 to 1; 0 when either bundle lacks the profiles.
  double ProjectionSimilarity(const ImageHash& other) const;

  bool HasNoEnhancedFields() const;
};

// Pictures larger than this in either direction are hashed from a copy fitted within it.
inline constexpr int kHashWorkingLimit = 1024;

}  // namespace veltrane::imagecheck
