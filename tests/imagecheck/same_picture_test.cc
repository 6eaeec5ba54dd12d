// A picture match means the same picture: copies of a picture match, other pictures that share
// its layout or its background do not, all with the default settings.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "imagecheck/image_check_engine.h"
#include "imagecheck/picture_ops.h"
#include "testing/pictures.h"

namespace veltrane::imagecheck {
namespace {

using codec::Picture;
using veltrane::testing::Img;
using veltrane::testing::PngOf;

// Real screenshots; see tests/fixtures/screenshots/README.txt.
const char* const kScreens[] = {
    "widget-factory-page1.png", "widget-factory-page2.png", "widget-factory-page3.png",
    "assistant-page1.png",      "assistant-page2.png",      "assistant-confirm.png",
    "writer-letter.png",        "writer-plan.png",          "calc-prices.png",
    "xedit-letter.png",         "xedit-plan.png",
};

// A file that cannot be opened gives an empty string and no error, so the suite's setup checks for
// that before importing.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/screenshots/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}


// Values are cut to the range before the conversion, since converting a double that does not fit
// into a byte is undefined. Fractions are dropped: 127.9 becomes 127.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Works on its own copy of the picture, so the original can be used for the next kind of copy.
// Alpha, the fourth byte, keeps its value.
Picture EachChannel(Picture p, const std::function<double(double)>& f) {
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) p.pixels[i + c] = Clamp(f(p.pixels[i + c]));
  }
  return p;
}

Picture Greyscale(Picture p) {
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    std::uint8_t* px = p.pixels.data() + i;
    // The right side is worked out in full before the first channel is written, so all three
    // weights see the original colours.
    px[0] = px[1] = px[2] = Clamp(0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]);
  }
  return p;
}

std::string Jpeg(const Picture& p, int quality) { return codec::EncodeJpeg(p, quality).value(); }

Picture Scaled(const Picture& p, int percent) {
  // Multiplies before dividing; percent / 100 on its own would be 0 for anything under 100.
  return ResizeLanczos(p, p.width * percent / 100, p.height * percent / 100);
}

// Cut `left`, `top`, `right` and `bottom` per cent off the sides.
Picture Cropped(const Picture& p, int left, int top, int right, int bottom) {
  // Every cut is rounded down by itself. 4 per cent off a width of 288 is 11 pixels a side, so
  // columns 11 to 276 remain, 266 in all.
  return CropImage(p, p.width * left / 100, p.height * top / 100,
                   p.width - p.width * right / 100, p.height - p.height * bottom / 100);
}

// The copies a bidder's picture goes through on its way into another bid.
struct Copy {
  const char* name;
  // Returns encoded file bytes, so that a copy passes through the engine's own decoding as an
  // imported picture would.
  std::function<std::string(const Picture&)> make;
};

const Copy kCopies[] = {
    {"JPEG 90", [](const Picture& p) { return Jpeg(p, 90); }},
    {"JPEG 60", [](const Picture& p) { return Jpeg(p, 60); }},
    {"JPEG 30", [](const Picture& p) { return Jpeg(p, 30); }},
    {"scaled to 50 %", [](const Picture& p) { return PngOf(Scaled(p, 50)); }},
    {"scaled to 75 %", [](const Picture& p) { return PngOf(Scaled(p, 75)); }},
    {"scaled to 130 %", [](const Picture& p) { return PngOf(Scaled(p, 130)); }},
    {"scaled to 50 %, JPEG 60", [](const Picture& p) { return Jpeg(Scaled(p, 50), 60); }},
    {"3 % off every side", [](const Picture& p) { return PngOf(Cropped(p, 3, 3, 3, 3)); }},
    {"5 % off the left", [](const Picture& p) { return PngOf(Cropped(p, 5, 0, 0, 0)); }},
    {"5 % off top and bottom", [](const Picture& p) { return PngOf(Cropped(p, 0, 5, 0, 5)); }},
    {"brighter", [](const Picture& p) { return PngOf(EachChannel(p, [](double c) { return c + 30; })); }},
    {"darker", [](const Picture& p) { return PngOf(EachChannel(p, [](double c) { return c - 30; })); }},
    {"more contrast",
     [](const Picture& p) {
       // Spreads values away from the middle 128 and clips at both ends: 228 would become 258 and
       // is cut to 255, 28 would become -2 and is cut to 0. That detail is lost for good.
       return PngOf(EachChannel(p, [](double c) { return (c - 128) * 1.3 + 128; }));
     }},
    {"less contrast",
     [](const Picture& p) {
       // Draws values towards 128, into the range 38 to 216, so nothing is clipped.
       return PngOf(EachChannel(p, [](double c) { return (c - 128) * 0.7 + 128; }));
     }},
    {"greyscale", [](const Picture& p) { return PngOf(Greyscale(p)); }},
};

// One engine serves the whole suite, so the screenshots are decoded and hashed once. Tests may add
// documents, as each comparison names the two it wants; they must not clear the index or reuse a
// screenshot's name.
class SamePictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new ImageCheckEngine(NewImageCheckEngine(DefaultImageCheckConfig()));
    for (const char* name : kScreens) {
      const std::string data = Fixture(name);
      ASSERT_FALSE(data.empty()) << name;
      ASSERT_TRUE(engine_->AddImage(name, Img("shot", data))) << name;
    }
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  // The engine's similarity of two indexed documents' pictures, and whether it matches them.
  static std::pair<double, bool> Compare(const std::string& doc1, const std::string& doc2) {
    // Two separate questions: the first call decides on a match and may accept a doubtful pair by
    // its profiles, the second gives the bare similarity with no threshold applied.
    const ImageCheckResult r = engine_->CheckByDocIDs(doc1, doc2);
    const auto one = engine_->CheckOneToOne(Img(doc1 + "_shot", ""), Img(doc2 + "_shot", ""));
    EXPECT_TRUE(one.has_value());
    // -1 lies below any threshold. The expectation above has already recorded the failure, so the
    // test for differing screens cannot pass on it.
    return {one ? one->Similarity : -1, r.TotalMatches == 1};
  }

  static ImageCheckEngine* engine_;
};

ImageCheckEngine* SamePictureTest::engine_ = nullptr;

TEST_F(SamePictureTest, DifferentScreensDoNotMatchThoughTheyShareALayout) {
  const double threshold = DefaultImageCheckConfig().SimilarityThreshold;
  // Each pair once and no screen against itself: 11 screenshots make 55 pairs.
  for (std::size_t i = 0; i < std::size(kScreens); ++i) {
    for (std::size_t j = i + 1; j < std::size(kScreens); ++j) {
      SCOPED_TRACE(std::string(kScreens[i]) + " vs " + kScreens[j]);
      const auto [similarity, match] = Compare(kScreens[i], kScreens[j]);
      // Both checks are needed. A similarity under the threshold can still end in a match when it
      // reaches the candidate level and the profiles agree.
      EXPECT_LT(similarity, threshold);
      EXPECT_FALSE(match);
    }
  }
}

TEST_F(SamePictureTest, ReencodedRescaledCroppedAndRecolouredCopiesMatch) {
  const double threshold = DefaultImageCheckConfig().SimilarityThreshold;
  for (const char* screen : kScreens) {
    const Picture original = codec::Decode(Fixture(screen)).value();
    // 15 kinds of copy for each of 11 screenshots, 165 imports that all stay in the shared index.
    for (const Copy& copy : kCopies) {
      SCOPED_TRACE(std::string(screen) + ", " + copy.name);
      // The kind of copy becomes part of the document ID; under the screen's own name the copy
      // would replace the original's entry.
      const std::string doc = std::string(screen) + " " + copy.name;
      ASSERT_TRUE(engine_->AddImage(doc, Img("shot", copy.make(original))));
      const auto [similarity, match] = Compare(screen, doc);
      EXPECT_GE(similarity, threshold);
      EXPECT_TRUE(match);
    }
  }
}

// Drawings on one photographed background: dark strokes placed by the seed over the lower
// two thirds, as a plan or a stamp is drawn over a common base picture.
Picture DrawnOver(const Picture& background, std::uint32_t seed) {
  Picture p = background;
  // The seed alone determines the drawing, as unsigned arithmetic wraps the same way everywhere.
  // That lets a test ask for the same picture again.
  std::uint32_t state = seed * 2654435761u + 7u;
  auto next = [&state](int below) {
    state = state * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat quickly in a generator of this kind. The lowest one
    // simply alternates, so next(2) would follow a fixed pattern.
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(below));
  };
  for (int stroke = 0; stroke < 20; ++stroke) {
    // Needs a width above 60, as the modulus must be positive. For 480x360, x0 runs from 0 to 419
    // and y0 from 120 to 347, which keeps the top third free. The order of the calls is part of
    // the drawing: swapping two of them changes all strokes.
    const int x0 = next(p.width - 60), y0 = p.height / 3 + next(p.height * 2 / 3 - 12);
    const bool across = next(2) == 0;
    const int len = 40 + next(100);
    for (int t = 0; t < len; ++t) {
      for (int w = 0; w < 8; ++w) {
        const int x = across ? x0 + t : x0 + w, y = across ? y0 + w : y0 + t;
        // Strokes are 40 to 139 long and may start near an edge, so the part beyond it is left
        // out; At must not be asked for a pixel outside the picture.
        if (x >= p.width || y >= p.height) continue;
        std::uint8_t* px = p.At(x, y);
        px[0] = 20, px[1] = 30, px[2] = 60;
      }
    }
  }
  return p;
}

TEST(SamePictureDrawingsTest, DrawingsOnOneBackgroundDoNotMatchButTheirCopiesDo) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  const Picture background = veltrane::testing::Textured(480, 360, 7);
  const Picture first = DrawnOver(background, 1);
  ASSERT_TRUE(engine.AddImage("first", Img("p", PngOf(first))));
  // The strokes are all that differs, so a measure dominated by the common background would report
  // matches here.
  for (std::uint32_t seed = 2; seed < 6; ++seed) {
    const std::string doc = "other" + std::to_string(seed);
    ASSERT_TRUE(engine.AddImage(doc, Img("p", PngOf(DrawnOver(background, seed)))));
    EXPECT_EQ(engine.CheckByDocIDs("first", doc).TotalMatches, 0) << seed;
  }
  ASSERT_TRUE(engine.AddImage("background", Img("p", PngOf(background))));
  // The bare background is no copy of the drawing either, although most of its upper third is the
  // same.
  EXPECT_EQ(engine.CheckByDocIDs("first", "background").TotalMatches, 0);

  struct Case {
    const char* name;
    Picture copy;
  };
  // The second copy goes from 480x360 to 288x216 and then to 266x200, still above the minimum size
  // of 100. The turned one can match only if the engine uses the hashes of the turned positions.
  const Case copies[] = {
      {"JPEG 50", codec::Decode(Jpeg(first, 50)).value()},
      {"scaled to 60 %, 4 % off every side", Cropped(Scaled(first, 60), 4, 4, 4, 4)},
      {"turned a quarter", Rotate90Clockwise(first)},
  };
  for (const Case& c : copies) {
    ASSERT_TRUE(engine.AddImage(c.name, Img("p", PngOf(c.copy))));
    EXPECT_EQ(engine.CheckByDocIDs("first", c.name).TotalMatches, 1) << c.name;
  }
}

}  // namespace
}  // namespace veltrane::imagecheck
