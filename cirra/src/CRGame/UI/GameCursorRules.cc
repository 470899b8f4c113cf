#include "UI/GameCursorRules.h"

#include <algorithm>
#include <cmath>

namespace crgame {
namespace {

int ClampedPixel(double value, int side) {
  // Compared as doubles first: a huge value never reaches the conversion.
  if (value <= 0) return 0;
  if (value >= side - 1) return side - 1;
  return static_cast<int>(std::floor(value));
}

}  // namespace

std::optional<PixelPoint> CursorMoveTarget(double x, double y, int width, int height) {
  if (!std::isfinite(x) || !std::isfinite(y) || width < 1 || height < 1) return std::nullopt;
  return PixelPoint{ClampedPixel(x * width, width), ClampedPixel(y * height, height)};
}

std::optional<PixelPoint> ClampHotSpot(double x, double y, int width, int height) {
  if (std::isnan(x) || std::isnan(y) || width < 1 || height < 1) return std::nullopt;
  return PixelPoint{ClampedPixel(x, width), ClampedPixel(y, height)};
}

}  // namespace crgame
