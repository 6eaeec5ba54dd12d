/*
 * Computes test pictures from coordinates and a seed by plain arithmetic, so a seed gives the same
 * picture on each run. There are two sources, a photo-like texture and a simpler pattern, and the
 * remaining functions encode them as PNG or wrap bytes in a document image.
 */
#include "testing/pictures.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace veltrane::testing {

imagecheck::codec::Picture Textured(int width, int height, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // Uses the upper 24 bits of the state, since the low bits of such a generator repeat after
    // short periods.
    return (state >> 8) / 16777216.0;  // [0, 1)
  };
  struct Blob {
    double cx, cy, rx, ry, r, g, b;
  };
  Blob blobs[12];
  for (Blob& blob : blobs) {
    // Values are drawn from left to right, so adding or moving a draw changes every picture after
    // it.
    blob = {next(),       next(),       0.05 + 0.25 * next(), 0.05 + 0.25 * next(),
            255 * next(), 255 * next(), 255 * next()};
  }
  const double fx = 2 + 10 * next(), fy = 2 + 10 * next(), phase = 6.28 * next();
  const double base_r = 255 * next(), base_g = 255 * next(), base_b = 255 * next();
  imagecheck::codec::Picture p = imagecheck::codec::NewPicture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixel centres as fractions of the size, so one seed keeps its layout at another
      // resolution; only the grain is tied to pixel positions.
      const double u = (x + 0.5) / width, v = (y + 0.5) / height;
      double r = base_r * (1 - u) + 40 * v, g = base_g * v + 30 * u, b = base_b * (1 - v);
      for (const Blob& blob : blobs) {
        const double dx = (u - blob.cx) / blob.rx, dy = (v - blob.cy) / blob.ry;
        // No early exit: where ellipses overlap, the last one covers the others.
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
      // Limits the value before the cast, because converting a double outside 0 to 255 would be
      // undefined.
      auto clamp = [](double c) {
        return static_cast<std::uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
      };
      std::uint8_t* px = p.At(x, y);
      // The sum is already a double when the unsigned noise joins it, so subtracting 16 cannot
      // wrap and the grain spans -16 to 15.
      px[0] = clamp(r + stripe + noise - 16);
      px[1] = clamp(g + stripe + noise - 16);
      px[2] = clamp(b - stripe + noise - 16);
      px[3] = 255;
    }
  }
  return p;
}


std::string Png(int w, int h, int seed) {
  auto pic = imagecheck::codec::NewPicture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = pic.At(x, y);
      p[0] = static_cast<std::uint8_t>((x * 7 + seed * 31) % 256);
      p[1] = static_cast<std::uint8_t>((y * 5 + x * seed) % 256);
      // Squares of 8 pixels that swap with the seed's parity: the top left one is 255 for seed 1
      // and 0 for seed 2.
      p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8 + seed) % 2) * 255);
      p[3] = 255;
    }
  return imagecheck::codec::EncodePng(pic).value();
}

std::string PngOf(const imagecheck::codec::Picture& picture) { return imagecheck::codec::EncodePng(picture).value(); }

document::Image Img(std::string id, std::string data, std::int64_t page, std::string format) {
  document::Image image;
  image.ID = std::move(id);
  image.PageNo = page;
  image.Data = std::move(data);
  image.Format = std::move(format);
  return image;
}

document::Image StoredPicture(std::string id, std::uint32_t seed) {
  document::Image image;
  image.ID = std::move(id);
  image.PageNo = 1;
  image.Format = "png";
  image.Data = imagecheck::codec::EncodePng(Textured(160, 120, seed)).value();
  return image;
}

}  // namespace veltrane::testing
