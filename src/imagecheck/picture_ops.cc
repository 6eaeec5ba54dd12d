/*
 * Resampling, geometry and profile statistics on four-byte RGBA pictures; each function leaves its
 * source untouched and returns a new value. A resize builds one weight table per changed axis,
 * runs a horizontal pass into premultiplied float rows, then a vertical pass over those rows, and
 * only at the end divides by alpha and rounds to bytes. Fitting works out a target size and hands
 * it to the resize. Turning, cropping and the mosaic copy whole pixels, so no value is recomputed.
 * The state that outlives a call is one constant byte-to-float table, built on first use.
 */
#include "imagecheck/picture_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrane::imagecheck {
namespace {

constexpr double kLanczosA = 3.0;

double Lanczos3(double x) {
  if (x == 0) return 1.0;
  if (x <= -kLanczosA || x >= kLanczosA) return 0.0;
  const double px = std::numbers::pi * x;
  // sin(px) from sin(px / 3) by the triple-angle formula: one sine per tap instead of two.
  const double s = std::sin(px / kLanczosA);
  return kLanczosA * (3 * s - 4 * s * s * s) * s / (px * px);
}

// Taps of one output sample along one axis: source indices [start, start + count) with their
// normalised weights at weights[offset ...].
struct Tap {
  int start = 0;
  int count = 0;
  std::size_t offset = 0;
};

// One tap per target sample; all their weights lie end to end in a single array, found through the
// tap's offset.
struct Kernel {
  std::vector<Tap> taps;
  std::vector<float> weights;
};

// Sample centres sit at half positions. Shrinking 100 to 50 gives scale 2 and support 6: sample 10
// is centred on 21 and reads sources 15 to 26, while sample 0 is centred on 1 and its window is
// cut to 0 to 6. When enlarging, widen stays 1, so the support never falls below three source
// pixels.
Kernel MakeKernel(int src, int dst) {
  Kernel k;
  k.taps.resize(static_cast<std::size_t>(dst));
  const double scale = static_cast<double>(src) / dst;
  const double widen = std::max(scale, 1.0);
  const double support = kLanczosA * widen;
  std::vector<double> w;
  for (int i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale;
    const int left = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int right = std::min(src, static_cast<int>(std::ceil(centre + support)));
    w.clear();
    double sum = 0;
    for (int j = left; j < right; ++j) {
      const double v = Lanczos3((j + 0.5 - centre) / widen);
      w.push_back(v);
      sum += v;
    }
    Tap& tap = k.taps[static_cast<std::size_t>(i)];
    tap.start = left;
    tap.count = right - left;
    // Taken before this sample's weights are appended, so it points at the first of them.
    tap.offset = k.weights.size();
    if (sum == 0) {  // cannot happen for Lanczos-3 over a full support; keep the nearest sample
      tap.start = std::clamp(static_cast<int>(centre), 0, src - 1);
      tap.count = 1;
      k.weights.push_back(1.0f);
      continue;
    }
    // Dividing by the sum makes the weights add up to 1, which keeps a flat area at its level even
    // where the window is cut at a border.
    for (double v : w) k.weights.push_back(static_cast<float>(v / sum));
  }
  return k;
}

// Four channels in one register; GCC's vector extension keeps the taps' arithmetic in SIMD.
typedef float Rgba __attribute__((vector_size(16)));

// Lookup by byte value: alpha serves both conversion paths, value only the one without SSE2.
struct ByteTables {
  float value[256];
  float alpha[256];  // a / 255
};

// The function-local static is initialised once, even when several threads resize at the same
// time, and is only read afterwards.
const ByteTables& Tables() {
  static const ByteTables tables = [] {
    ByteTables t{};
    for (int i = 0; i < 256; ++i) {
      t.value[i] = static_cast<float>(i);
      t.alpha[i] = static_cast<float>(i) / 255.0f;
    }
    return t;
  }();
  return tables;
}

// Weighting colour by alpha keeps the hidden colour of transparent pixels from bleeding into their
// neighbours. Alpha itself is multiplied by 1: (200, 100, 50, 128) becomes about (100.4, 50.2,
// 25.1, 128). Opaque pixels skip the multiplication.
void PremultiplyRow(const std::uint8_t* p, std::size_t n, Rgba* out) {
  const ByteTables& t = Tables();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
#if defined(__SSE2__)
    // Four bytes widened to four floats in four instructions.
    std::int32_t packed;
    // Copying the bytes avoids an unaligned or wrongly typed read through p.
    std::memcpy(&packed, p, 4);
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens the bytes as unsigned numbers, so 200 stays 200 instead of
    // turning negative.
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero);
    const Rgba colour = reinterpret_cast<Rgba>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
#else
    const Rgba colour = {t.value[p[0]], t.value[p[1]], t.value[p[2]], t.value[p[3]]};
#endif
    out[i] =
        p[3] == 255 ? colour : colour * Rgba{t.alpha[p[3]], t.alpha[p[3]], t.alpha[p[3]], 1.0f};
  }
}

// The negated test also sends NaN to 0. Clamping comes before the cast because a float outside the
// byte range must not be converted; 254.7 becomes 255.2 and is cut to 255.
std::uint8_t ToByte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

Picture ResizeLanczos(const Picture& src, int width, int height) {
  if (src.Empty() || width <= 0 || height <= 0) return {};
  // An unchanged size returns an exact copy, without the rounding of a trip through floats.
  if (width == src.width && height == src.height) return src;
  const std::size_t sw = static_cast<std::size_t>(src.width),
                    sh = static_cast<std::size_t>(src.height);
  const std::size_t dw = static_cast<std::size_t>(width), dh = static_cast<std::size_t>(height);

  // Horizontal pass first, sw x sh -> dw x sh: each source row is converted once and every
  // target sample sums its taps in registers, which is where most of the work lies.
  std::vector<Rgba> rows(dw * sh);
  // With the width unchanged the rows are only converted; the vertical pass still expects
  // premultiplied floats.
  if (dw == sw) {
    for (std::size_t y = 0; y < sh; ++y) {
      PremultiplyRow(src.At(0, static_cast<int>(y)), sw, rows.data() + y * sw);
    }
  } else {
    const Kernel k = MakeKernel(src.width, width);
    std::vector<Rgba> line(sw);
    for (std::size_t y = 0; y < sh; ++y) {
      PremultiplyRow(src.At(0, static_cast<int>(y)), sw, line.data());
      Rgba* out = rows.data() + y * dw;
      for (std::size_t x = 0; x < dw; ++x) {
        const Tap& t = k.taps[x];
        const float* w = k.weights.data() + t.offset;
        const Rgba* s = line.data() + t.start;
        // Four accumulators keep the additions from waiting on each other.
        Rgba a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
        int j = 0;
        for (; j + 3 < t.count; j += 4) {
          a0 += w[j] * s[j];
          a1 += w[j + 1] * s[j + 1];
          a2 += w[j + 2] * s[j + 2];
          a3 += w[j + 3] * s[j + 3];
        }
        // The up to three taps left over from the groups of four.
        for (; j < t.count; ++j) a0 += w[j] * s[j];
        out[x] = (a0 + a1) + (a2 + a3);
      }
    }
  }

  // Vertical pass, dw x sh -> dw x dh, adding whole source rows into one target row at a time.
  std::vector<Rgba> pixels;
  if (dh == sh) {
    pixels.swap(rows);
  } else {
    const Kernel k = MakeKernel(src.height, height);
    pixels.assign(dw * dh, Rgba{0, 0, 0, 0});
    for (std::size_t y = 0; y < dh; ++y) {
      const Tap& t = k.taps[y];
      // __restrict promises that the rows do not overlap, which holds because pixels and rows are
      // separate vectors.
      Rgba* __restrict out = pixels.data() + y * dw;
      for (int j = 0; j < t.count; ++j) {
        const float w = k.weights[t.offset + static_cast<std::size_t>(j)];
        const Rgba* __restrict in = rows.data() + static_cast<std::size_t>(t.start + j) * dw;
        for (std::size_t i = 0; i < dw; ++i) out[i] += w * in[i];
      }
    }
  }

  Picture out = codec::NewPicture(width, height);
  std::uint8_t* p = out.pixels.data();
  for (const Rgba& px : pixels) {
    // A non-zero byte means px[3] is at least 0.5, so the division below meets neither zero nor a
    // negative alpha. It uses the unrounded alpha: a premultiplied 100.4 at alpha 128 comes back
    // as 200.
    const std::uint8_t a = ToByte(px[3]);
    if (a != 0) {
      const float unpremultiply = 255.0f / px[3];
      p[0] = ToByte(px[0] * unpremultiply);
      p[1] = ToByte(px[1] * unpremultiply);
      p[2] = ToByte(px[2] * unpremultiply);
    }
    p[3] = a;
    p += 4;
  }
  return out;
}

Picture FitLanczos(const Picture& src, int max_width, int max_height) {
  if (src.Empty() || max_width <= 0 || max_height <= 0) return {};
  if (src.width <= max_width && src.height <= max_height) return src;
  const double aspect = static_cast<double>(src.width) / src.height;
  const double max_aspect = static_cast<double>(max_width) / max_height;
  int width = max_width, height = max_height;
  // The relatively longer side takes its limit and the other follows. 400 x 300 into 100 x 100 has
  // aspect 1.33 against 1, so the height becomes 75; 1000 x 2 would round to height 0 and is
  // raised to 1.
  if (aspect > max_aspect) {
    height = std::max(1, static_cast<int>(std::round(max_width / aspect)));
  } else {
    width = std::max(1, static_cast<int>(std::round(max_height * aspect)));
  }
  return ResizeLanczos(src, width, height);
}

Picture Rotate90Clockwise(const Picture& src) {
  if (src.Empty()) return {};
  Picture out = codec::NewPicture(src.height, src.width);
  for (int i = 0; i < src.height; ++i) {
    for (int j = 0; j < src.width; ++j) {
      // Source row i becomes target column h-1-i, so the top row ends up as the rightmost column.
      std::copy_n(src.At(j, i), 4, out.At(src.height - 1 - i, j));
    }
  }
  return out;
}

// x1 and y1 are exclusive. An empty source also leaves through the size test, because its bounds
// clamp to nothing.
Picture CropImage(const Picture& src, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, src.width);
  y1 = std::min(y1, src.height);
  if (x1 <= x0 || y1 <= y0) return src;
  Picture out = codec::NewPicture(x1 - x0, y1 - y0);
  for (int y = y0; y < y1; ++y)
    std::copy_n(src.At(x0, y), static_cast<std::size_t>(x1 - x0) * 4, out.At(0, y - y0));
  return out;
}

Picture CornerMosaic(const Picture& src) {
  const int w = src.width, h = src.height;
  // Integer division can make the right and lower pieces one pixel larger than the left and upper
  // ones. At width 13, e is 2, x4 is 10 and the canvas is 5 wide, so the right pieces take three
  // columns, 10 to 12.
  const int e = w / 5, g = h / 5, x4 = (4 * w) / 5, y4 = (4 * h) / 5;
  Picture canvas = codec::NewPicture((2 * w) / 5, (2 * h) / 5);
  struct Piece {
    int from_x, from_y, to_x0, to_y0, to_x1, to_y1;  // source top-left; target quadrant
  };
  const Piece pieces[] = {
      {0, 0, 0, 0, e, g},
      {x4, 0, e, 0, canvas.width, g},
      {0, y4, 0, g, e, canvas.height},
      {x4, y4, e, g, canvas.width, canvas.height},
  };
  for (const Piece& p : pieces) {
    for (int y = p.to_y0; y < p.to_y1; ++y) {
      const int sy = p.from_y + (y - p.to_y0);
      if (sy >= h) break;
      const int n = std::min(p.to_x1 - p.to_x0, w - p.from_x);
      if (n > 0)
        std::copy_n(src.At(p.from_x, sy), static_cast<std::size_t>(n) * 4, canvas.At(p.to_x0, y));
    }
  }
  return canvas;
}

// Up to 32 values are copied and the rest stays zero. Longer lists are averaged in bins of nearly
// equal size: 100 values give a step of 3.125, so bin 0 averages values 0 to 2 and bin 7 the four
// values 21 to 24.
std::vector<double> BinDownsample(const std::vector<double>& values) {
  constexpr int kBins = 32;
  if (values.empty()) return {};
  std::vector<double> out(kBins, 0.0);
  const std::size_t n = values.size();
  if (n <= kBins) {
    std::copy(values.begin(), values.end(), out.begin());
    return out;
  }
  const double step = static_cast<double>(n) / kBins;
  for (int i = 0; i < kBins; ++i) {
    const std::size_t start = static_cast<std::size_t>(step * i);
    const std::size_t end = std::min(n, static_cast<std::size_t>(step * (i + 1)));
    if (end <= start) continue;
    double sum = 0;
    for (std::size_t k = start; k < end; ++k) sum += values[k];
    out[static_cast<std::size_t>(i)] = sum / static_cast<double>(end - start);
  }
  return out;
}

// Subtracting the means and dividing by the spreads makes the result independent of offset and
// positive scale: {1, 2, 3} against {10, 20, 30} gives 1.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  const double n = static_cast<double>(a.size());
  double sum_a = 0, sum_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum_a += a[i];
    sum_b += b[i];
  }
  const double mean_a = sum_a / n, mean_b = sum_b / n;
  double cov = 0, var_a = 0, var_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double da = a[i] - mean_a, db = b[i] - mean_b;
    cov += da * db;
    var_a += da * da;
    var_b += db * db;
  }
  if (var_a == 0 || var_b == 0) return 0;
  // Rounding can push the quotient just past 1, hence the clamp. Taking the roots separately keeps
  // the product of two large variances from overflowing.
  return std::clamp(cov / (std::sqrt(var_a) * std::sqrt(var_b)), -1.0, 1.0);
}

}  // namespace veltrane::imagecheck
