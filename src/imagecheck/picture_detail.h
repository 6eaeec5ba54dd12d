// The fine comparison that tells one picture from another picture of the same layout.
//
// The 64-bit hashes see a picture at 32 x 32 and 8 x 8: two screens of one program, or two
// pages of one template, look the same there. The detail is the picture's grey thumbnail at a
// finer size; two details are compared region by region once their frames are aligned, so that
// a region that differs (another text, another dialogue page) is not outvoted by the chrome,
// background or margins the two share. Alignment covers light crops and rescaling; comparing
// each region by correlation covers re-encoding and recolouring.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecheck/codec/picture.h"

namespace veltrane::imagecheck {

// Side of the square grey thumbnail (proportions not kept, as in the hashes).
inline constexpr int kDetailSide = 128;

struct PictureDetail {
  std::vector<std::uint8_t> grey;  // kDetailSide * kDetailSide grey levels, row by row

  bool Empty() const { return grey.empty(); }
};

// The detail of a picture; empty for an empty picture.
PictureDetail DetailOf(const codec::Picture& picture);

// The same detail turned clockwise by `quarters` quarter turns (0 to 3).
PictureDetail Turned(const PictureDetail& detail, int quarters);

// 0 to 1: how well every region of `b` agrees with the same region of `a` once `b` is aligned
// on `a` (each side may be cropped or extended by up to a tenth). The lowest-scoring tenth of
// the regions that carry structure decides, so that shared surroundings do not mask a
// difference. 0 when either detail is empty or no alignment overlaps enough.
double DetailSimilarity(const PictureDetail& a, const PictureDetail& b);

}  // namespace veltrane::imagecheck
