// A frameless window has no border to grab, so a thin band along its edges starts a resize.
#pragma once

#include <optional>

namespace veltrane::desktop {

// The same order as GDK's window edges, so the value converts directly.
enum class Edge { kNorthWest, kNorth, kNorthEast, kWest, kEast, kSouthWest, kSouth, kSouthEast };

inline constexpr int kResizeBand = 5;

// The edge under the point (x, y) of a width × height window, or nothing inside the band.
std::optional<Edge> EdgeAt(double x, double y, int width, int height, int band = kResizeBand);

}  // namespace veltrane::desktop
