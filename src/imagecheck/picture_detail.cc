#include "imagecheck/picture_detail.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "imagecheck/picture_ops.h"

namespace veltrane::imagecheck {
namespace {

constexpr int kSide = kDetailSide;
// How far each edge of one picture may lie from the other's: crops of a few per cent per side.
constexpr double kMaxShift = 0.10;
constexpr double kCoarseStep = 0.01;
constexpr double kFineStep = 0.0025;
// Below this share of overlapping samples an alignment is not believed.
constexpr double kMinOverlap = 0.8;
constexpr int kCell = 8;  // regions of 8 x 8 thumbnail pixels
// Grey standard deviations (levels 0 to 249): below kFlat a region shows nothing but its
// colour; a region with at least kStructured is not flat in a copy, whatever recolouring or
// compression did to it. Between the two a region may lose its structure in a copy (a light
// border brightened into white), so it is left out rather than counted as a difference.
constexpr double kFlat = 3.0;
constexpr double kStructured = 8.0;
// A flat region at white or black may be the clamped copy of a region whose pixels all lay
// within kClampReach levels of that end (brightened, darkened or given more contrast).
constexpr double kWhite = 244, kBlack = 5, kClampReach = 60;
// A region whose pixels correlate this well agrees as a copy's would: resampling and
// re-encoding blur fine text, so a copy's regions rarely correlate perfectly.
constexpr double kAgreeing = 0.7;
// The share of regions, worst first, whose mean agreement is the similarity.
constexpr double kWorstShare = 0.1;

using Profile = std::vector<double>;

// Where the sample span [0, 1] of the second detail lies on the first one's, along one axis.
struct AxisMap {
  double start = 0;
  double end = 1;

  // The first detail's sample position of the second one's sample i.
  double At(int i) const {
    const double u = (i + 0.5) / kSide;
    return (start + (end - start) * u) * kSide - 0.5;
  }
};

bool Inside(double x) { return x >= 0 && x <= kSide - 1; }

double Interpolate(const Profile& p, double x) {
  const int i = std::min(static_cast<int>(x), kSide - 2);
  const double t = x - i;
  return p[static_cast<std::size_t>(i)] * (1 - t) + p[static_cast<std::size_t>(i + 1)] * t;
}

// Edge profiles: how much the grey level changes across each column (from one column to the
// next) and each row. Edges stay where they are when a copy is recoloured, and they are sharp
// enough to find a crop by.
Profile ColumnEdges(const PictureDetail& d) {
  Profile p(kSide, 0.0);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x + 1 < kSide; ++x)
      p[static_cast<std::size_t>(x)] +=
          std::abs(d.grey[y * kSide + x + 1] - d.grey[y * kSide + x]);
  return p;
}

Profile RowEdges(const PictureDetail& d) {
  Profile p(kSide, 0.0);
  for (int y = 0; y + 1 < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      p[static_cast<std::size_t>(y)] +=
          std::abs(d.grey[(y + 1) * kSide + x] - d.grey[y * kSide + x]);
  return p;
}

// Pearson's correlation of b against a mapped through m; -2 when too little overlaps.
double ProfileFit(const Profile& a, const Profile& b, const AxisMap& m) {
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int i = 0; i < kSide; ++i) {
    const double x = m.At(i);
    if (!Inside(x)) continue;
    const double va = Interpolate(a, x), vb = b[static_cast<std::size_t>(i)];
    n += 1;
    sa += va;
    sb += vb;
    saa += va * va;
    sbb += vb * vb;
    sab += va * vb;
  }
  if (n < kMinOverlap * kSide) return -2;
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  if (va <= 1e-9 || vb <= 1e-9) return 0;
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// A span away from the unchanged one must fit better by this much per unit moved: a recoloured
// copy's profiles fit a little better somewhat off, its real frame only with a clear gain.
constexpr double kDeparturePenalty = 0.1;

double Departure(const AxisMap& m) {
  return kDeparturePenalty * (std::abs(m.start) + std::abs(m.end - 1));
}

// The best fit over a grid of spans around `around`; the unchanged span wins ties, so that
// profiles without features leave the frames as they are.
AxisMap BestOnGrid(const Profile& a, const Profile& b, AxisMap around, double reach, double step) {
  AxisMap best = around;
  double best_fit = ProfileFit(a, b, around) - Departure(around);
  const int steps = static_cast<int>(std::lround(reach / step));
  for (int i = -steps; i <= steps; ++i) {
    for (int j = -steps; j <= steps; ++j) {
      const AxisMap m{around.start + i * step, around.end + j * step};
      if (std::abs(m.start) > kMaxShift + 1e-9 || std::abs(m.end - 1) > kMaxShift + 1e-9)
        continue;
      const double fit = ProfileFit(a, b, m) - Departure(m);
      if (fit > best_fit + 1e-12) {
        best_fit = fit;
        best = m;
      }
    }
  }
  return best;
}

AxisMap Align(const Profile& a, const Profile& b) {
  const AxisMap coarse = BestOnGrid(a, b, AxisMap{}, kMaxShift, kCoarseStep);
  return BestOnGrid(a, b, coarse, kCoarseStep, kFineStep);
}

double Sample(const PictureDetail& d, double x, double y) {
  const int x0 = std::min(static_cast<int>(x), kSide - 2);
  const int y0 = std::min(static_cast<int>(y), kSide - 2);
  const double tx = x - x0, ty = y - y0;
  const std::uint8_t* row0 = d.grey.data() + y0 * kSide + x0;
  const std::uint8_t* row1 = row0 + kSide;
  return (row0[0] * (1 - tx) + row0[1] * tx) * (1 - ty) + (row1[0] * (1 - tx) + row1[1] * tx) * ty;
}

// The agreement of one region: the correlation of its pixels, or 0 when structure stands in
// one picture only; nothing when the region carries no evidence.
std::optional<double> RegionAgreement(const PictureDetail& a, const PictureDetail& b,
                                      const AxisMap& mx, const AxisMap& my, int cx, int cy) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  double min_a = 255, max_a = 0, min_b = 255, max_b = 0;
  for (int y = cy * kCell; y < (cy + 1) * kCell; ++y) {
    const double ya = my.At(y);
    if (!Inside(ya)) return std::nullopt;
    for (int x = cx * kCell; x < (cx + 1) * kCell; ++x) {
      const double xa = mx.At(x);
      if (!Inside(xa)) return std::nullopt;
      const double va = Sample(a, xa, ya), vb = b.grey[y * kSide + x];
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
      min_a = std::min(min_a, va);
      max_a = std::max(max_a, va);
      min_b = std::min(min_b, vb);
      max_b = std::max(max_b, vb);
    }
  }
  constexpr double n = kCell * kCell;
  const double da = std::sqrt(std::max(0.0, saa / n - (sa / n) * (sa / n)));
  const double db = std::sqrt(std::max(0.0, sbb / n - (sb / n) * (sb / n)));
  const double low = std::min(da, db), high = std::max(da, db);
  if (high < kFlat) return std::nullopt;
  // A region with little structure that reaches white (or black) may be a region of light (or
  // dark) pixels whose structure a clamping recolour flattened: no evidence either way.
  const bool a_weak = da < db;
  const double weak_mean = (a_weak ? sa : sb) / n;
  const double weak_min = a_weak ? min_a : min_b, weak_max = a_weak ? max_a : max_b;
  const double other_min = a_weak ? min_b : min_a, other_max = a_weak ? max_b : max_a;
  if (low < kStructured) {
    if (weak_max >= kWhite && other_min >= weak_mean - kClampReach) return std::nullopt;
    if (weak_min <= kBlack && other_max <= weak_mean + kClampReach) return std::nullopt;
  }
  if (low < kFlat) return high < kStructured ? std::nullopt : std::optional<double>(0.0);
  return std::clamp((sab / n - (sa / n) * (sb / n)) / (da * db), 0.0, 1.0);
}

}  // namespace

PictureDetail DetailOf(const codec::Picture& picture) {
  PictureDetail d;
  if (picture.Empty()) return d;
  const codec::Picture thumb = ResizeLanczos(picture, kSide, kSide);
  std::vector<std::uint32_t> grey(static_cast<std::size_t>(kSide) * kSide);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = GreyLevel(thumb.pixels.data() + i * 4);
  // A 3 x 3 box blur: a copy resampled at another phase differs by less than a pixel, which
  // fine text would otherwise turn into a disagreement.
  d.grey.resize(grey.size());
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::uint32_t sum = 0, count = 0;
      for (int yy = std::max(0, y - 1); yy <= std::min(kSide - 1, y + 1); ++yy) {
        for (int xx = std::max(0, x - 1); xx <= std::min(kSide - 1, x + 1); ++xx) {
          sum += grey[static_cast<std::size_t>(yy * kSide + xx)];
          ++count;
        }
      }
      d.grey[static_cast<std::size_t>(y * kSide + x)] =
          static_cast<std::uint8_t>((sum + count / 2) / count);
    }
  }
  return d;
}

PictureDetail Turned(const PictureDetail& detail, int quarters) {
  PictureDetail out = detail;
  if (detail.Empty()) return out;
  for (int q = 0; q < (quarters % 4 + 4) % 4; ++q) {
    PictureDetail next = out;
    // Clockwise: row i, column j goes to row j, column side - 1 - i.
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) next.grey[j * kSide + (kSide - 1 - i)] = out.grey[i * kSide + j];
    out = std::move(next);
  }
  return out;
}

double DetailSimilarity(const PictureDetail& a, const PictureDetail& b) {
  if (a.Empty() || b.Empty()) return 0;
  const AxisMap mx = Align(ColumnEdges(a), ColumnEdges(b));
  const AxisMap my = Align(RowEdges(a), RowEdges(b));
  std::vector<double> agreements;
  for (int cy = 0; cy < kSide / kCell; ++cy) {
    for (int cx = 0; cx < kSide / kCell; ++cx) {
      if (auto r = RegionAgreement(a, b, mx, my, cx, cy)) agreements.push_back(*r);
    }
  }
  if (agreements.empty()) return 0;
  double all = 0;
  for (double r : agreements) all += r;
  const std::size_t worst = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::lround(kWorstShare * agreements.size())));
  std::partial_sort(agreements.begin(), agreements.begin() + worst, agreements.end());
  double least = 0;
  for (std::size_t i = 0; i < worst; ++i) least += std::min(1.0, agreements[i] / kAgreeing);
  // Half whether every part agrees, half how closely the parts agree on the whole: a copy
  // scores high, a closer copy higher, and a picture with any part of its own at most half.
  return 0.5 * least / static_cast<double>(worst) +
         0.5 * all / static_cast<double>(agreements.size());
}

}  // namespace veltrane::imagecheck
