/*
 * Reduces a picture to a bundle of 64-bit hashes, two projection profiles and a grey detail, and
 * scores how alike two bundles are. Each hash starts from a 32 x 32 thumbnail and ends as 64
 * yes-or-no comparisons, so comparing two pictures later costs little more than a few bit counts.
 * Calculate has to fill both bundles before a score means anything. The scores build on one
 * another: the weighted mix feeds the enhanced score, which takes in turned and partial hashes,
 * and that one decides whether the costlier detail comparison runs.
 */
#include "imagecheck/image_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>

#include "imagecheck/picture_ops.h"

namespace veltrane::imagecheck {
namespace {

using codec::Picture;
using common::ErrorCode;
using common::Fail;

// PerceptionOfThumb and WaveletOfThumb index the thumbnail as 32 x 32, and the wavelet's blocks of
// 4 x 4 give 8 x 8 cells only at this size.
constexpr int kThumb = 32;
constexpr int kProfileLimit = 512;
constexpr int kRotationLimit = 256;
constexpr std::uint32_t kDarkBelow = 128;

// Refusing an empty picture here gives the four public hashes and Calculate their one error.
common::Result<Picture> Thumbnail(const Picture& picture) {
  if (picture.Empty()) return Fail("image hash: empty picture", ErrorCode::kInvalidArgument);
  return ResizeLanczos(picture, kThumb, kThumb);
}

std::vector<std::uint32_t> Greys(const Picture& p) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(p.width) * p.height);
  // A pixel takes four bytes, so the buffer must hold width * height * 4 of them.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = GreyLevel(p.pixels.data() + i * 4);
  return out;
}

std::uint64_t AverageOfThumb(const Picture& thumb) {
  const auto g = Greys(ResizeLanczos(thumb, 8, 8));
  double sum = 0;
  for (std::uint32_t v : g) sum += v;
  const double mean = sum / 64.0;
  std::uint64_t hash = 0;
  for (int i = 0; i < 64; ++i) {
    // Strictly above: 64 equal cells set no bit and give hash 0.
    if (g[static_cast<std::size_t>(i)] > mean) hash |= std::uint64_t{1} << i;
  }
  return hash;
}

std::uint64_t DifferenceOfThumb(const Picture& thumb) {
  const auto g = Greys(ResizeLanczos(thumb, 9, 8));
  std::uint64_t hash = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Nine columns yield eight neighbour pairs per row, so cells step by 9 while bits step by 8:
      // y = 1, x = 0 compares cells 9 and 10 and sets bit 8.
      const std::size_t at = static_cast<std::size_t>(y * 9 + x);
      if (g[at] < g[at + 1]) hash |= std::uint64_t{1} << (y * 8 + x);
    }
  }
  return hash;
}

// cos((2x + 1) u pi / 64) for the 8 lowest frequencies u over 32 samples x.
const std::array<double, 8 * kThumb>& CosineTable() {
  // Built on first use; a static local is initialised once even when several threads arrive
  // together.
  static const std::array<double, 8 * kThumb> table = [] {
    std::array<double, 8 * kThumb> t{};
    for (int u = 0; u < 8; ++u) {
      for (int x = 0; x < kThumb; ++x) {
        t[static_cast<std::size_t>(u * kThumb + x)] =
            std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kThumb));
      }
    }
    return t;
  }();
  return table;
}

// The transform runs along the rows first, then down the columns of that result: 8192 + 2048
// multiplications instead of 65536 for the 64 coefficients taken directly.
std::uint64_t PerceptionOfThumb(const Picture& thumb) {
  const auto g = Greys(thumb);
  const auto& cos = CosineTable();
  std::array<double, kThumb * 8> rows{};  // rows[y * 8 + u]
  for (int y = 0; y < kThumb; ++y) {
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < kThumb; ++x) {
        s += g[static_cast<std::size_t>(y * kThumb + x)] *
             cos[static_cast<std::size_t>(u * kThumb + x)];
      }
      rows[static_cast<std::size_t>(y * 8 + u)] = s;
    }
  }
  std::array<double, 64> coef{};  // coef[v * 8 + u]
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < kThumb; ++y) {
        s += rows[static_cast<std::size_t>(y * 8 + u)] *
             cos[static_cast<std::size_t>(v * kThumb + y)];
      }
      coef[static_cast<std::size_t>(v * 8 + u)] = s;
    }
  }
  // Sorting a copy leaves coef in place, as the bit numbers depend on its order. The median lies
  // between entries 31 and 32, so at most 32 bits can be set.
  std::array<double, 64> sorted = coef;
  std::sort(sorted.begin(), sorted.end());
  const double median = (sorted[31] + sorted[32]) / 2;
  std::uint64_t hash = 0;
  for (int i = 0; i < 64; ++i) {
    if (coef[static_cast<std::size_t>(i)] > median) hash |= std::uint64_t{1} << i;
  }
  return hash;
}

std::uint64_t WaveletOfThumb(const Picture& thumb) {
  const auto g = Greys(thumb);
  std::array<double, 64> means{};
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      std::uint32_t sum = 0;
      // Block r = 1, c = 2 covers rows 4 to 7 and columns 8 to 11.
      for (int y = r * 4; y < r * 4 + 4; ++y) {
        for (int x = c * 4; x < c * 4 + 4; ++x) sum += g[static_cast<std::size_t>(y * kThumb + x)];
      }
      means[static_cast<std::size_t>(r * 8 + c)] = sum / 16.0;
    }
  }
  double total = 0;
  for (double m : means) total += m;
  const double m = total / 64.0;
  std::uint64_t hash = 0;
  for (int i = 0; i < 64; ++i) {
    if (means[static_cast<std::size_t>(i)] > m) hash |= std::uint64_t{1} << i;
  }
  return hash;
}

}  // namespace

// The comparisons are bit counts; these clones use the processor's population-count
// instruction where it has one, chosen once when the program is loaded.
#define VELTRANE_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))

VELTRANE_POPCOUNT_CLONES double BitSimilarity(std::uint64_t x, std::uint64_t y) {
  // 16 differing bits give 1 - 16 / 64 = 0.75; independent random bits would land near 0.5, not
  // near 0.
  return 1.0 - std::popcount(x ^ y) / 64.0;
}

common::Result<std::uint64_t> AverageHash(const Picture& picture) {
  auto thumb = Thumbnail(picture);
  if (!thumb) return std::unexpected(thumb.error());
  return AverageOfThumb(*thumb);
}

common::Result<std::uint64_t> DifferenceHash(const Picture& picture) {
  auto thumb = Thumbnail(picture);
  if (!thumb) return std::unexpected(thumb.error());
  return DifferenceOfThumb(*thumb);
}

common::Result<std::uint64_t> PerceptionHash(const Picture& picture) {
  auto thumb = Thumbnail(picture);
  if (!thumb) return std::unexpected(thumb.error());
  return PerceptionOfThumb(*thumb);
}

common::Result<std::uint64_t> WaveletHash(const Picture& picture) {
  auto thumb = Thumbnail(picture);
  if (!thumb) return std::unexpected(thumb.error());
  return WaveletOfThumb(*thumb);
}

// Expects a fresh bundle: a picture too small for the block or profile steps leaves those fields
// as they were, so values of an earlier run would survive.
common::Status ImageHash::Calculate(const Picture& picture) {
  // downscaleForHash
  std::optional<Picture> scaled;
  if (picture.width > kHashWorkingLimit || picture.height > kHashWorkingLimit) {
    scaled = FitLanczos(picture, kHashWorkingLimit, kHashWorkingLimit);
  }
  // May refer to the copy in scaled, which therefore has to live as long as work is read.
  const Picture& work = scaled ? *scaled : picture;

  // One thumbnail serves the four whole-picture hashes.
  auto thumb = Thumbnail(work);
  if (!thumb) return std::unexpected(thumb.error());
  AHash = AverageOfThumb(*thumb);
  PHash = PerceptionOfThumb(*thumb);
  DHash = DifferenceOfThumb(*thumb);
  WHash = WaveletOfThumb(*thumb);

  Picture turned = FitLanczos(work, kRotationLimit, kRotationLimit);
  // Each pass turns the result of the pass before, so the entries stand in the order 90, 180, 270
  // degrees. RelativeTurn relies on this when it reads an index as a number of quarter turns.
  for (std::uint64_t& rot : RotPHash) {
    turned = Rotate90Clockwise(turned);
    auto h = PerceptionHash(turned);
    if (!h) return std::unexpected(h.error());
    rot = *h;
  }

  // calcBlockHashes
  if (work.width >= 5 && work.height >= 5) {
    // The size test keeps e and g at 1 or more. A width of 1000 gives e = 200 and x4 = 800; a
    // width of 7 gives 1 and 5.
    const int e = work.width / 5, g = work.height / 5;
    const int x4 = (4 * work.width) / 5, y4 = (4 * work.height) / 5;
    // An error is dropped here: the field keeps its 0 and Calculate still succeeds.
    if (auto h = PerceptionHash(CropImage(work, e, g, x4, y4))) CenterPHash = *h;
    if (auto h = PerceptionHash(CornerMosaic(work))) EdgePHash = *h;
  }

  // calcProjection
  if (work.width >= 8 && work.height >= 8) {
    std::optional<Picture> fitted;
    if (work.width > kProfileLimit || work.height > kProfileLimit) {
      fitted = FitLanczos(work, kProfileLimit, kProfileLimit);
    }
    const Picture& p = fitted ? *fitted : work;
    std::vector<double> rows(static_cast<std::size_t>(p.height), 0.0);
    std::vector<double> cols(static_cast<std::size_t>(p.width), 0.0);
    const std::uint8_t* px = p.pixels.data();
    // One pass counts the dark pixels of each row and each column; px runs straight on from row to
    // row, so the buffer must have no padding.
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x, px += 4) {
        if (GreyLevel(px) < kDarkBelow) {
          rows[static_cast<std::size_t>(y)] += 1;
          cols[static_cast<std::size_t>(x)] += 1;
        }
      }
    }
    // Both profiles are filled together, which lets ProjectionSimilarity test the rows alone.
    RowProfile = BinDownsample(rows);
    ColProfile = BinDownsample(cols);
  }
  Detail = DetailOf(work);
  return {};
}

// The weights add up to 1, so equal hashes score 1. With 16 differing bits in PHash alone the
// score is 0.5 * 0.75 + 0.5 = 0.875.
VELTRANE_POPCOUNT_CLONES double ImageHash::Similarity(const ImageHash& o) const {
  return 0.15 * BitSimilarity(AHash, o.AHash) + 0.5 * BitSimilarity(PHash, o.PHash) +
         0.15 * BitSimilarity(DHash, o.DHash) + 0.2 * BitSimilarity(WHash, o.WHash);
}

// The two unturned hashes are among the sixteen pairings, so the result is never below the plain
// perceptual similarity.
VELTRANE_POPCOUNT_CLONES double ImageHash::RotationSimilarity(const ImageHash& o) const {
  const std::array<std::uint64_t, 4> mine{PHash, RotPHash[0], RotPHash[1], RotPHash[2]};
  const std::array<std::uint64_t, 4> theirs{o.PHash, o.RotPHash[0], o.RotPHash[1], o.RotPHash[2]};
  double best = 0;
  for (std::uint64_t a : mine) {
    for (std::uint64_t b : theirs) best = std::max(best, BitSimilarity(a, b));
  }
  return best;
}

VELTRANE_POPCOUNT_CLONES double ImageHash::BlockSimilarity(const ImageHash& o) const {
  return 0.6 * BitSimilarity(CenterPHash, o.CenterPHash) +
         0.4 * BitSimilarity(EdgePHash, o.EdgePHash);
}

bool ImageHash::HasNoEnhancedFields() const {
  return CenterPHash == 0 && EdgePHash == 0 && RotPHash[0] == 0 && RotPHash[1] == 0 &&
         RotPHash[2] == 0;
}

// Scores of 0.7 plain, 0.9 turned and 0.8 block give 0.6 * 0.9 + 0.4 * 0.8 = 0.86. The block
// hashes have no turned versions, so turning can raise only the first part.
double ImageHash::EnhancedSimilarity(const ImageHash& o) const {
  const double plain = Similarity(o);
  if (HasNoEnhancedFields() || o.HasNoEnhancedFields()) return plain;
  return 0.6 * std::max(plain, RotationSimilarity(o)) + 0.4 * BlockSimilarity(o);
}

namespace {

// The quarter turns that bring the second bundle's picture upright on the first one's: the
// pairing of plain and turned perceptual hashes that agrees best, an unturned one on a tie.
VELTRANE_POPCOUNT_CLONES int RelativeTurn(const ImageHash& a, const ImageHash& b) {
  const std::array<std::uint64_t, 4> mine{a.PHash, a.RotPHash[0], a.RotPHash[1], a.RotPHash[2]};
  const std::array<std::uint64_t, 4> theirs{b.PHash, b.RotPHash[0], b.RotPHash[1], b.RotPHash[2]};
  int best_turn = 0;
  double best = -1;
  // Equal turns go first and the later loop needs a strictly better score, so a tie keeps turn 0.
  for (int i = 0; i < 4; ++i) {
    const double same = BitSimilarity(mine[i], theirs[i]);
    if (same > best) best = same;
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double s = BitSimilarity(mine[i], theirs[j]);
      if (i != j && s > best) {
        best = s;
        // If a turned i times looks like b turned j times, b needs j - i more turns to match a; i
        // = 3, j = 0 gives 1. Adding 4 keeps the remainder from being negative.
        best_turn = (j - i + 4) % 4;
      }
    }
  }
  return best_turn;
}

}  // namespace

double ImageHash::ConfirmedSimilarity(const ImageHash& o, double candidate) const {
  const double hashes = EnhancedSimilarity(o);
  // The detail replaces the hash score and is not blended with it, so a pair that passes the
  // candidate limit can still end below it.
  if (hashes < candidate || Detail.Empty() || o.Detail.Empty()) return hashes;
  return DetailSimilarity(Detail, Turned(o.Detail, RelativeTurn(*this, o)));
}

// Kinds are matched exactly and in lower case; "PHASH" would get the weighted mix.
VELTRANE_POPCOUNT_CLONES double ImageHash::SimilarityByType(const ImageHash& o,
                                                            std::string_view kind) const {
  if (kind == "ahash") return BitSimilarity(AHash, o.AHash);
  if (kind == "phash") return BitSimilarity(PHash, o.PHash);
  if (kind == "dhash") return BitSimilarity(DHash, o.DHash);
  if (kind == "whash") return BitSimilarity(WHash, o.WHash);
  return Similarity(o);
}

// Counts differing bits of the perceptual hash alone, 0 to 64, whichever kind a similarity was
// taken from.
VELTRANE_POPCOUNT_CLONES int ImageHash::HashDistance(const ImageHash& o) const {
  return std::popcount(PHash ^ o.PHash);
}

double ImageHash::ProjectionSimilarity(const ImageHash& o) const {
  if (RowProfile.empty() || o.RowProfile.empty()) return 0;
  return 0.5 * Correlation(RowProfile, o.RowProfile) + 0.5 * Correlation(ColProfile, o.ColProfile);
}

}  // namespace veltrane::imagecheck
