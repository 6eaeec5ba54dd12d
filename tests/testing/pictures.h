// Synthetic pictures for the tests and benches: flat pictures all hash alike, so these carry
// texture or a pattern.
#pragma once

#include <cstdint>
#include <string>

#include "document/model.h"
#include "imagecheck/codec/picture.h"

namespace veltrane::testing {

// Deterministic "photograph": a shaded background, coloured ellipses, stripes and grain, all
// placed by the seed.
imagecheck::codec::Picture Textured(int width, int height, std::uint32_t seed);

// A PNG of the given size with a pattern that depends on the seed.
std::string Png(int w, int h, int seed);

// The PNG file of a picture.
std::string PngOf(const imagecheck::codec::Picture& picture);

// A document's picture of the given bytes, as a reader gives it.
document::Image Img(std::string id, std::string data, std::int64_t page = 1, std::string format = "png");

// A document's stored picture on page 1: a 160 x 120 PNG of `Textured(seed)`, so that two
// pictures of one seed match and of two seeds do not.
document::Image StoredPicture(std::string id, std::uint32_t seed);

}  // namespace veltrane::testing
