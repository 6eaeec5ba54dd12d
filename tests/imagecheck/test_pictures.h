// Synthetic pictures for the tests: flat pictures all hash alike, so these carry texture.
#pragma once

#include <cmath>
#include <cstdint>

#include "imagecheck/codec/picture.h"

namespace veltrane::imagecheck::fixtures {

// Deterministic "photograph": a shaded background, coloured ellipses, stripes and grain, all
// placed by the seed.
inline codec::Picture Textured(int width, int height, std::uint32_t seed) {
  // Unsigned arithmetic wraps by definition, so the seed alone fixes the sequence.
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator have the shortest cycles, so eight are dropped; the
    // remaining 24, divided by 2^24, stay below 1.
    return (state >> 8) / 16777216.0;  // [0, 1)
  };
  struct Blob {
    double cx, cy, rx, ry, r, g, b;
  };
  Blob blobs[12];
  for (Blob& blob : blobs) {
    // A braced list is evaluated left to right, which fixes the draw each member gets. Radii run
    // from 0.05 to 0.30, so the division by them below never meets zero.
    blob = {next(),       next(),       0.05 + 0.25 * next(), 0.05 + 0.25 * next(),
            255 * next(), 255 * next(), 255 * next()};
  }
  const double fx = 2 + 10 * next(), fy = 2 + 10 * next(), phase = 6.28 * next();
  const double base_r = 255 * next(), base_g = 255 * next(), base_b = 255 * next();
  codec::Picture p = codec::NewPicture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixel centres as fractions of the size: one seed places the same shapes at every
      // resolution.
      const double u = (x + 0.5) / width, v = (y + 0.5) / height;
      double r = base_r * (1 - u) + 40 * v, g = base_g * v + 30 * u, b = base_b * (1 - v);
      for (const Blob& blob : blobs) {
        const double dx = (u - blob.cx) / blob.rx, dy = (v - blob.cy) / blob.ry;
        // No break follows a hit, so where ellipses overlap the last one in the array shows.
        if (dx * dx + dy * dy < 1) {
          r = blob.r;
          g = blob.g;
          b = blob.b;
        }
      }
      const double stripe = 30 * std::sin(fx * 6.28 * u + fy * 3.14 * v + phase);
      std::uint32_t noise = (static_cast<std::uint32_t>(x) * 73856093u) ^
                            (static_cast<std::uint32_t>(y) * 19349663u) ^ seed;
      noise = (noise * 2246822519u) >> 27;  // 0..31
      auto clamp = [](double c) {
        return static_cast<std::uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
      };
      std::uint8_t* px = p.At(x, y);
      // The grain joins a double sum before 16 is taken off, so it does not wrap as unsigned and
      // shifts the colour by -16 to 15.
      px[0] = clamp(r + stripe + noise - 16);
      px[1] = clamp(g + stripe + noise - 16);
      px[2] = clamp(b - stripe + noise - 16);
      px[3] = 255;
    }
  }
  return p;
}

}  // namespace veltrane::imagecheck::fixtures
