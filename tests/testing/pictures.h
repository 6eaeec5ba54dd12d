// Synthetic pictures for the tests and benches: flat pictures all hash alike, so these carry
// texture or a pattern.
#pragma once

#include <cstdint>
#include <string>

#include "imagecheck/codec/picture.h"

namespace veltrane::testing {

// Deterministic "photograph": a shaded background, coloured ellipses, stripes and grain, all
// placed by the seed.
imagecheck::codec::Picture Textured(int width, int height, std::uint32_t seed);

// A PNG of the given size with a pattern that depends on the seed.
std::string Png(int w, int h, int seed);

}  // namespace veltrane::testing
