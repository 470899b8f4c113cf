/*
 * Turns positions into pixels inside a view or image, and tells the player's pointer motions from
 * those that warps cause. The filter queues warp targets: warped adds one, and motion or entered
 * removes it when the pointer arrives there. Each reported position becomes the base of the next
 * delta, so events must be passed in the order they happen.
 */
#include "UI/GameCursorRules.h"

#include <algorithm>
#include <cmath>

namespace crgame {
namespace {

int ClampedPixel(double value, int side) {
  // Compared as doubles first: a huge value never reaches the conversion.
  if (value <= 0) return 0;
  // With side 100, 99.5 gives 99 here, while 42.7 goes on to floor and gives 42.
  if (value >= side - 1) return side - 1;
  return static_cast<int>(std::floor(value));
}

// Warps remembered at most: the oldest is forgotten past this.
constexpr size_t kMaxPendingWarps = 8;

}  // namespace

std::optional<PixelPoint> CursorMoveTarget(double x, double y, int width, int height) {
  if (!std::isfinite(x) || !std::isfinite(y) || width < 1 || height < 1) return std::nullopt;
  return PixelPoint{ClampedPixel(x * width, width), ClampedPixel(y * height, height)};
}

std::optional<PixelPoint> ClampHotSpot(double x, double y, int width, int height) {
  // Infinity is let through and clamped to an edge. NaN has to be refused, as it fails both
  // comparisons in ClampedPixel and would reach the conversion.
  if (std::isnan(x) || std::isnan(y) || width < 1 || height < 1) return std::nullopt;
  return PixelPoint{ClampedPixel(x, width), ClampedPixel(y, height)};
}

std::optional<PixelPoint> KeepInsideView(PixelPoint at, int width, int height) {
  if (width < 1 || height < 1) return std::nullopt;
  const PixelPoint inside{ClampedPixel(at.x, width), ClampedPixel(at.y, height)};
  if (inside == at) return std::nullopt;
  return inside;
}

void PointerMotionFilter::warped(PixelPoint target) {
  pendingWarps_.push_back(target);
  if (pendingWarps_.size() > kMaxPendingWarps) pendingWarps_.pop_front();
}

void PointerMotionFilter::dissociate(std::optional<PixelPoint> anchor) {
  dissociated_ = true;
  anchor_ = anchor;
  // The next delta then counts from the place where the pointer is held.
  if (anchor) last_ = anchor;
}

void PointerMotionFilter::associate() {
  dissociated_ = false;
  anchor_.reset();
}

bool PointerMotionFilter::landedWarp(PixelPoint at) {
  for (auto it = pendingWarps_.begin(); it != pendingWarps_.end(); ++it) {
    if (*it == at) {
      // Warps before this one have landed (or never moved the pointer).
      pendingWarps_.erase(pendingWarps_.begin(), it + 1);
      return true;
    }
  }
  return false;
}

void PointerMotionFilter::entered(PixelPoint at) {
  landedWarp(at);
  last_ = at;
}

PointerMotionFilter::Motion PointerMotionFilter::motion(PixelPoint at) {
  if (landedWarp(at)) {
    last_ = at;
    return {};
  }
  Motion result{true, last_ ? PixelPoint{at.x - last_->x, at.y - last_->y} : PixelPoint{}, std::nullopt};
  last_ = at;
  if (dissociated_) {
    if (!anchor_) {
      anchor_ = at;
    } else if (at != *anchor_) {
      // Held at (50, 50), a motion to (53, 50) reports the delta (3, 0) and asks for a warp back.
      // When that warp lands, last_ is (50, 50) again, so the way back is not counted as movement.
      result.warpBackTo = anchor_;
    }
  }
  return result;
}

}  // namespace crgame
