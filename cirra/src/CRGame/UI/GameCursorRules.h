#pragma once

// The game cursor's numbers as rules: where a move of the game's cursor
// puts the pointer, and the hot spot of a cursor image. Both refuse what
// is not a number and keep the rest inside their area.

#include <optional>

namespace crgame {

struct PixelPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// (x, y): fractions of a view's width and height from its top-left corner;
// the pixel of the view, or nothing for a position that is not a number or
// an empty view.
std::optional<PixelPoint> CursorMoveTarget(double x, double y, int width, int height);

// The hot spot inside an image of width x height; nothing when a
// coordinate is not a number or the image is empty.
std::optional<PixelPoint> ClampHotSpot(double x, double y, int width, int height);

}  // namespace crgame
