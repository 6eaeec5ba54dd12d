/*
 * Maps a point to the resize edge it lies on by testing it against two bands, corners before
 * sides.
 */
#include "desktop/window_edges.h"

namespace veltrane::desktop {

std::optional<Edge> EdgeAt(double x, double y, int width, int height, int band) {
  // Corners get a wider band: a few pixels are hard to hit diagonally.
  const int corner = band * 3;
  const bool left = x < band, right = x >= width - band;
  const bool top = y < band, bottom = y >= height - band;
  const bool near_left = x < corner, near_right = x >= width - corner;
  const bool near_top = y < corner, near_bottom = y >= height - corner;
  // With a band of 5 the corner reach is 15: (12, 3) is north-west, (20, 3) north, (12, 12)
  // nothing. Testing the sides first would swallow the corners.
  if ((top && near_left) || (left && near_top)) return Edge::kNorthWest;
  if ((top && near_right) || (right && near_top)) return Edge::kNorthEast;
  if ((bottom && near_left) || (left && near_bottom)) return Edge::kSouthWest;
  if ((bottom && near_right) || (right && near_bottom)) return Edge::kSouthEast;
  if (top) return Edge::kNorth;
  if (bottom) return Edge::kSouth;
  if (left) return Edge::kWest;
  if (right) return Edge::kEast;
  return std::nullopt;
}

}  // namespace veltrane::desktop
