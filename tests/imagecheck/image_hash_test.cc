/*
 * Checks the picture operations first and then the hashes built on them, since a hash is only as
 * good as the crops, turns and scaled copies it is taken from. Small pictures whose pixels record
 * their own position show where each pixel ends up, and generated textures stand in for
 * photographs. The region tests rebuild a part with the same operation and expect Calculate to
 * arrive at the same hash. The last test fills in hash fields by hand, so the weights of the
 * combined similarities can be worked out on paper.
 */
#include "imagecheck/image_hash.h"

#include <gtest/gtest.h>

#include "imagecheck/picture_ops.h"
#include "testing/pictures.h"
#include "testing/result_matchers.h"

namespace veltrane::imagecheck {
namespace {

using codec::NewPicture;
using codec::Picture;
using veltrane::testing::Textured;

ImageHash HashOf(const Picture& p) {
  ImageHash h;
  auto ok = h.Calculate(p);
  // Does not stop the test: a function that returns a value cannot use the fatal form. After a
  // failure the caller goes on with whatever the hash holds.
  EXPECT_OK(ok);
  return h;
}

// Every pixel names its place: red = x, green = y.
Picture Coordinates(int w, int h) {
  Picture p = NewPicture(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p.At(x, y);
      // A byte holds places up to 255 only; x = 256 would read as 0, so these pictures have to
      // stay small.
      px[0] = static_cast<std::uint8_t>(x);
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = 7;
      px[3] = 255;
    }
  }
  return p;
}

std::pair<int, int> PlaceOf(const Picture& p, int x, int y) {
  return {p.At(x, y)[0], p.At(x, y)[1]};
}

TEST(GreyLevelTest, PremultipliesAndWeights) {
  struct Case {
    std::uint8_t r, g, b, a;
    std::uint32_t grey;
  };
  // The pure colours give 74, 146 and 28, together 248, while white gives 249: fractions are
  // summed before they are cut off. Alpha scales the colour first, so half-transparent white comes
  // out at about half and a fully transparent pixel is 0 whatever its colour.
  const Case cases[] = {
      {255, 255, 255, 255, 249}, {255, 0, 0, 255, 74}, {0, 255, 0, 255, 146}, {0, 0, 255, 255, 28},
      {255, 255, 255, 128, 125}, {0, 0, 0, 255, 0},    {200, 100, 50, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GreyLevel(c.r, c.g, c.b, c.a), c.grey)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
  }
}

TEST(PictureOpsTest, RotateTurnsClockwise) {
  const Picture p = Coordinates(3, 2);
  const Picture r = Rotate90Clockwise(p);
  ASSERT_EQ(r.width, 2);
  ASSERT_EQ(r.height, 3);
  // Source (row i, column j) lands in row j, column h - 1 - i.
  for (int i = 0; i < 2; ++i) {
    // The source's top left pixel, i = 0 and j = 0, is expected at column 1 of row 0, the top
    // right. The expected pair is column first, as PlaceOf returns it.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(PlaceOf(r, 2 - 1 - i, j), std::make_pair(j, i));
  }
  // r has been turned once, so three more turns make a full circle and must restore each byte.
  EXPECT_EQ(Rotate90Clockwise(Rotate90Clockwise(Rotate90Clockwise(r))).pixels, p.pixels);
}

TEST(PictureOpsTest, CropClampsAndFallsBackToTheWholePicture) {
  const Picture p = Coordinates(10, 8);
  struct Case {
    int x0, y0, x1, y1;
    int w, h, first_x, first_y;
  };
  // Edges are first pulled into the picture: -5 becomes 0, and 50 becomes 10 across or 8 down,
  // which leaves 3x3 from (7, 5). If nothing is left after that, as with 20 to 30 on a width of
  // 10, the caller gets the whole picture and never an empty one.
  const Case cases[] = {
      {2, 2, 8, 6, 6, 4, 2, 2},    {-5, -5, 3, 3, 3, 3, 0, 0},
      {7, 5, 50, 50, 3, 3, 7, 5},  {5, 5, 5, 7, 10, 8, 0, 0},  // empty width: whole picture
      {20, 0, 30, 8, 10, 8, 0, 0},                             // outside: whole picture
  };
  for (const Case& c : cases) {
    const Picture crop = CropImage(p, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(crop.width, c.w);
    EXPECT_EQ(crop.height, c.h);
    EXPECT_EQ(PlaceOf(crop, 0, 0), std::make_pair(c.first_x, c.first_y));
  }
}

TEST(PictureOpsTest, CornerMosaicCopiesTheFourCornersIntoTheirQuadrants) {
  for (auto [w, h] : {std::pair{10, 10}, std::pair{12, 13}, std::pair{5, 9}, std::pair{23, 7}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const Picture p = Coordinates(w, h);
    const Picture m = CornerMosaic(p);
    // Each division rounds down by itself, so sizes that are not multiples of 5 matter. Width 12
    // gives e = 2, x4 = 9 and a mosaic 4 wide, made of columns 0, 1, 9 and 10; column 11 is not
    // used. Writing 4 * (w / 5) instead would start at 8.
    const int e = w / 5, g = h / 5, x4 = 4 * w / 5, y4 = 4 * h / 5;
    ASSERT_EQ(m.width, 2 * w / 5);
    ASSERT_EQ(m.height, 2 * h / 5);
    for (int y = 0; y < m.height; ++y) {
      for (int x = 0; x < m.width; ++x) {
        const int sx = x < e ? x : x4 + (x - e);
        const int sy = y < g ? y : y4 + (y - g);
        EXPECT_EQ(PlaceOf(m, x, y), std::make_pair(sx, sy)) << x << "," << y;
        EXPECT_EQ(m.At(x, y)[3], 255);  // every quadrant is covered
      }
    }
  }
}

TEST(PictureOpsTest, FitKeepsProportionsAndResizeKeepsFlatColour) {
  const Picture flat = [] {
    Picture p = NewPicture(300, 200);
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
      p.pixels[i] = 90;
      p.pixels[i + 1] = 160;
      p.pixels[i + 2] = 30;
      p.pixels[i + 3] = 255;
    }
    return p;
  }();
  struct Case {
    int max_w, max_h, w, h;
  };
  // The tighter side sets the scale and the other is rounded: 100/300 of 200 is 66.7, so 67. In
  // the third case height is tighter, 50/200, giving 75 across. A side never reaches 0, as the
  // last case shows.
  const Case cases[] = {
      {100, 100, 100, 67}, {300, 200, 300, 200}, {1000, 50, 75, 50}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    const Picture fit = FitLanczos(flat, c.max_w, c.max_h);
    EXPECT_EQ(fit.width, c.w);
    EXPECT_EQ(fit.height, c.h);
    for (std::size_t i = 0; i < fit.pixels.size(); i += 4) {
      // Exact equality: the filter's weights must add up to 1 at the borders too, or a flat colour
      // would drift there.
      ASSERT_EQ(fit.pixels[i], 90);
      ASSERT_EQ(fit.pixels[i + 1], 160);
      ASSERT_EQ(fit.pixels[i + 2], 30);
      ASSERT_EQ(fit.pixels[i + 3], 255);
    }
  }
  // Transparent pixels do not bleed their (meaningless) colour into their neighbours.
  Picture half = flat;
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < 150; ++x) {
      std::uint8_t* px = half.At(x, y);
      px[0] = 255;
      px[1] = 255;
      px[2] = 255;
      px[3] = 0;
    }
  }
  // A tenth of the size, so the clear columns 0 to 149 become 0 to 14. Column 20 lies in the
  // opaque half and column 2 in the clear one.
  const Picture small = ResizeLanczos(half, 30, 20);
  EXPECT_EQ(small.At(20, 10)[0], 90);
  EXPECT_EQ(small.At(20, 10)[3], 255);
  EXPECT_EQ(small.At(2, 10)[3], 0);
}

TEST(PictureOpsTest, BinDownsample) {
  auto iota = [](int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    return v;
  };
  EXPECT_TRUE(BinDownsample({}).empty());
  const auto twenty = BinDownsample(iota(20));
  // Fewer than 32 values are kept as they are and filled up with zeros, not stretched.
  ASSERT_EQ(twenty.size(), 32u);
  EXPECT_EQ(twenty[19], 19);
  EXPECT_EQ(twenty[20], 0);
  EXPECT_EQ(twenty[31], 0);
  const auto sixty_four = BinDownsample(iota(64));
  // Two values to a bin, averaged: 0 and 1 give 0.5, 62 and 63 give 62.5.
  EXPECT_EQ(sixty_four[0], 0.5);
  EXPECT_EQ(sixty_four[31], 62.5);
  // 33 values: bins of one value, the last [31, 33) of two.
  const auto thirty_three = BinDownsample(iota(33));
  EXPECT_EQ(thirty_three[30], 30);
  EXPECT_EQ(thirty_three[31], 31.5);
}

TEST(PictureOpsTest, Correlation) {
  const std::vector<double> up{1, 2, 3, 4}, down{8, 6, 4, 2}, flat{5, 5, 5, 5};
  struct Case {
    std::vector<double> a, b;
    double r;
  };
  // A flat series has no spread and would lead to 0 divided by 0; it counts as uncorrelated, even
  // with itself. Empty series and series of different lengths give 0 as well.
  const Case cases[] = {
      {up, up, 1}, {up, down, -1}, {up, flat, 0}, {flat, flat, 0}, {{}, {}, 0}, {up, {1, 2, 3}, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(Correlation(c.a, c.b), c.r, 1e-12);
}

TEST(ImageHashTest, SamePictureIsIdenticalInEveryMeasure) {
  const ImageHash a = HashOf(Textured(300, 200, 1));
  const ImageHash b = HashOf(Textured(300, 200, 1));
  EXPECT_EQ(a.Similarity(b), 1);
  EXPECT_EQ(a.RotationSimilarity(b), 1);
  EXPECT_EQ(a.BlockSimilarity(b), 1);
  EXPECT_EQ(a.EnhancedSimilarity(b), 1);
  EXPECT_EQ(a.HashDistance(b), 0);
  // Needs a tolerance, unlike the bit counts above, because it comes from sums and square roots of
  // doubles.
  EXPECT_NEAR(a.ProjectionSimilarity(b), 1, 1e-12);
  EXPECT_FALSE(a.HasNoEnhancedFields());
  EXPECT_EQ(a.RowProfile.size(), 32u);
  EXPECT_EQ(a.ColProfile.size(), 32u);
}

TEST(ImageHashTest, SmallPicturesLackTheirEnhancedParts) {
  struct Case {
    int w, h;
    bool blocks, profiles;
  };
  // Blocks need a fifth of each side to be at least one pixel, so 4 is too little and 5 is enough.
  // The profiles ask for more: a height of 7 has none, 8x8 has them.
  const Case cases[] = {
      {20, 4, false, false}, {4, 20, false, false}, {20, 7, true, false},
      {5, 5, true, false},   {8, 8, true, true},    {1, 1, false, false},
  };
  const ImageHash big = HashOf(Textured(64, 64, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    const ImageHash h = HashOf(Textured(c.w, c.h, 2));
    // A missing part is stored as 0, so 0 has to be read as absent here.
    EXPECT_EQ(h.CenterPHash != 0, c.blocks);
    EXPECT_EQ(h.EdgePHash != 0, c.blocks);
    EXPECT_EQ(!h.RowProfile.empty(), c.profiles);
    EXPECT_EQ(!h.ColProfile.empty(), c.profiles);
    if (!c.profiles) {
      // Missing profiles on either side give 0 and no error, so such a picture gets no support
      // from its projection.
      EXPECT_EQ(h.ProjectionSimilarity(big), 0);
      EXPECT_EQ(big.ProjectionSimilarity(h), 0);
    }
  }
}

TEST(ImageHashTest, CentreAndCornerHashesComeFromTheirRegions) {
  const Picture p = Textured(10, 10, 3);
  const ImageHash h = HashOf(p);
  // The centre leaves out a fifth on every side: 2 to 8 of 10, so 6 pixels. The mosaic takes the
  // outer fifths, two pixels from each end, and is 4 wide.
  const Picture centre = CropImage(p, 2, 2, 8, 8);
  EXPECT_EQ(centre.width, 6);
  EXPECT_EQ(h.CenterPHash, PerceptionHash(centre).value());
  EXPECT_EQ(h.EdgePHash, PerceptionHash(CornerMosaic(p)).value());
  EXPECT_EQ(CornerMosaic(p).width, 4);
}

TEST(ImageHashTest, RowProfileCountsDarkPixelsPerRow) {
  // 10 wide, 20 high; row y has y % 11 dark pixels on the left.
  Picture p = NewPicture(10, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 10; ++x) {
      std::uint8_t* px = p.At(x, y);
      const std::uint8_t v = x < y % 11 ? 20 : 230;
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  }
  const ImageHash h = HashOf(p);
  ASSERT_EQ(h.RowProfile.size(), 32u);
  // 20 rows fit into the 32 places without averaging, so the plain counts can be read back.
  for (int y = 0; y < 20; ++y) EXPECT_EQ(h.RowProfile[static_cast<std::size_t>(y)], y % 11);
  for (int i = 20; i < 32; ++i) EXPECT_EQ(h.RowProfile[static_cast<std::size_t>(i)], 0);
  // Column x is dark in the rows whose count passes it.
  EXPECT_EQ(h.ColProfile[0], 18);
  EXPECT_EQ(h.ColProfile[9], 1);
  EXPECT_EQ(h.ColProfile[10], 0);
}

TEST(ImageHashTest, LargePicturesAreHashedFromTheirFittedCopy) {
  const Picture wide = Textured(1025, 300, 4);
  const ImageHash direct = HashOf(wide);
  // One pixel over the limit is enough to scale. 300 * 1024 / 1025 is 299.7 and rounds back to
  // 300, so only the width changes.
  const Picture fitted = FitLanczos(wide, kHashWorkingLimit, kHashWorkingLimit);
  EXPECT_EQ(fitted.width, 1024);
  EXPECT_EQ(fitted.height, 300);
  const ImageHash via_copy = HashOf(fitted);
  EXPECT_EQ(direct.PHash, via_copy.PHash);
  EXPECT_EQ(direct.RotPHash, via_copy.RotPHash);
  EXPECT_EQ(direct.CenterPHash, via_copy.CenterPHash);
  EXPECT_EQ(direct.RowProfile, via_copy.RowProfile);
  // At the limit itself nothing is scaled.
  const Picture at_limit = Textured(1024, 300, 4);
  EXPECT_EQ(HashOf(at_limit).EdgePHash, PerceptionHash(CornerMosaic(at_limit)).value());
}

TEST(ImageHashTest, CalculateFailsOnAnEmptyPicture) {
  ImageHash h;
  EXPECT_FALSE(h.Calculate(Picture{}).has_value());
}

TEST(ImageHashTest, SimilaritiesCombineTheirParts) {
  ImageHash a, b;
  a.AHash = 0;
  b.AHash = 0xFFFF;  // 16 bits differ
  a.PHash = 0;
  b.PHash = 0xFF;  // 8
  a.DHash = b.DHash = 5;
  a.WHash = 0;
  b.WHash = ~std::uint64_t{0};  // 64
  // The parts are 0.1125, 0.4375, 0.15 and 0, together 0.7. The perceptual hash carries half the
  // weight.
  const double plain = 0.15 * (1 - 16 / 64.0) + 0.5 * (1 - 8 / 64.0) + 0.15 * 1 + 0.2 * 0;
  EXPECT_DOUBLE_EQ(a.Similarity(b), plain);
  // Counts the perceptual hash only; the 16 and 64 differing bits of the others do not enter.
  EXPECT_EQ(a.HashDistance(b), 8);
  struct Kind {
    const char* kind;
    double value;
  };
  // An empty or unknown kind falls back to the combination and is not reported as an error.
  for (const Kind& k :
       {Kind{"ahash", 0.75}, Kind{"phash", 0.875}, Kind{"dhash", 1}, Kind{"whash", 0},
        Kind{"all", plain}, Kind{"", plain}, Kind{"other", plain}}) {
    EXPECT_DOUBLE_EQ(a.SimilarityByType(b, k.kind), k.value) << k.kind;
  }
  // No enhanced fields on one side: the enhanced similarity is the plain one.
  EXPECT_TRUE(a.HasNoEnhancedFields());
  // Only b gets enhanced fields at first, and the comparison is made both ways round, so one
  // lacking side is enough whichever it is.
  b.RotPHash = {1, 2, 3};
  b.CenterPHash = 9;
  EXPECT_DOUBLE_EQ(a.EnhancedSimilarity(b), plain);
  EXPECT_DOUBLE_EQ(b.EnhancedSimilarity(a), plain);
  // With both: 0.6 max(plain, rotation) + 0.4 block; rotation looks at all 16 pairings.
  a.RotPHash = {0xF0F0, 0, 0};
  a.CenterPHash = 9;
  a.EdgePHash = 0;
  b.EdgePHash = 0xF;
  b.RotPHash = {0x1234, 0xFFFF, 0xF0F0};
  EXPECT_DOUBLE_EQ(a.RotationSimilarity(b), 1);  // a's first turn equals b's third
  // The centre hashes agree and the corner hashes differ in 4 bits: 0.6 + 0.4 * 0.9375 = 0.975.
  // Rotation 1 beats the plain 0.7, so the enhanced similarity is 0.6 + 0.39 = 0.99.
  const double block = 0.6 * 1 + 0.4 * (1 - 4 / 64.0);
  EXPECT_DOUBLE_EQ(a.BlockSimilarity(b), block);
  EXPECT_DOUBLE_EQ(a.EnhancedSimilarity(b), 0.6 * 1 + 0.4 * block);
}

}  // namespace
}  // namespace veltrane::imagecheck
