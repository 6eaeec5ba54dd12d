// Picture operations the hash bundle is built from: Lanczos resampling, turning, cropping, the
// grey level and the profile arithmetic.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecheck/codec/picture.h"

namespace veltrane::imagecheck {

using codec::Picture;

// The grey level 0..249 of a straight-alpha 8-bit pixel: the channels are first premultiplied
// and widened to 16 bits (c * 257 * a / 255), then weighted 299/587/114 and shifted by 18.
inline std::uint32_t GreyLevel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  const std::uint32_t r16 = r * 257 * a / 255, g16 = g * 257 * a / 255, b16 = b * 257 * a / 255;
  return (299 * r16 + 587 * g16 + 114 * b16) >> 18;
}
inline std::uint32_t GreyLevel(const std::uint8_t* px) {
  return GreyLevel(px[0], px[1], px[2], px[3]);
}

// Separable Lanczos-3 on premultiplied colour; when shrinking, the kernel widens with the scale
// so that the result is antialiased. An empty source or target size gives an empty picture.
Picture ResizeLanczos(const Picture& src, int width, int height);

// Scaled down with Lanczos to fit within max_width x max_height keeping the proportions (each
// side rounded, at least 1); a copy when it already fits.
Picture FitLanczos(const Picture& src, int max_width, int max_height);

// `rotate90Clockwise`: w x h becomes h x w; (row i, column j) goes to (row j, column h-1-i).
Picture Rotate90Clockwise(const Picture& src);

// `cropImage`: the rectangle clamped to the picture; the whole picture when that is empty.
Picture CropImage(const Picture& src, int x0, int y0, int x1, int y1);

// The corner mosaic of `calcBlockHashes`: four fifth-size corners on a (2w/5) x (2h/5) canvas.
// The picture must be at least 5 pixels in each direction.
Picture CornerMosaic(const Picture& src);

// `binDownsample` to 32 entries; an empty list gives an empty profile.
std::vector<double> BinDownsample(const std::vector<double>& values);

// `correlation`: Pearson's coefficient, 0 for empty or unequal lists or a zero variance.
double Correlation(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace veltrane::imagecheck
