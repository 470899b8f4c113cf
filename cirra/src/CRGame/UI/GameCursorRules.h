#pragma once

// The game cursor's numbers as rules: where a move of the game's cursor
// puts the pointer, and the hot spot of a cursor image. Both refuse what
// is not a number and keep the rest inside their area.

#include <deque>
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

// Where a pointer that left a view of width x height is put back: its
// nearest pixel inside; nothing while it is inside.
std::optional<PixelPoint> KeepInsideView(PixelPoint at, int width, int height);

// Which pointer motions are the player's, in global pixels. Warps cause
// motions too: each warp is remembered by its target, and the motion that
// lands there is the warp's, not the player's. While the mouse is
// dissociated from the pointer the player's motions still count, and each
// one that moves the pointer off its anchor asks for a warp back, so the
// pointer stays while the movement goes on.
class PointerMotionFilter {
 public:
  struct Motion {
    bool byPlayer = false;
    PixelPoint delta;                      // since the last motion
    std::optional<PixelPoint> warpBackTo;  // dissociated: where the pointer goes back
    bool operator==(const Motion&) const = default;
  };

  // A warp to `target` is under way.
  void warped(PixelPoint target);
  // The pointer stays at `anchor` (where it is now); without one, where
  // the next motion finds it.
  void dissociate(std::optional<PixelPoint> anchor);
  void associate();
  bool associated() const { return !dissociated_; }
  // Dissociated, with the place the pointer is held at known.
  bool holdsPointer() const { return dissociated_ && anchor_.has_value(); }
  Motion motion(PixelPoint at);
  // The pointer came into the window at `at` (with no motion of its own
  // there): the next motion counts from here.
  void entered(PixelPoint at);

 private:
  // Forgets the warps up to one that landed at `at`; false when none did.
  bool landedWarp(PixelPoint at);

  // Warps whose motion has not come yet, oldest first; a warp to where the
  // pointer already is causes none, so the oldest are let go.
  std::deque<PixelPoint> pendingWarps_;
  std::optional<PixelPoint> last_;
  std::optional<PixelPoint> anchor_;
  bool dissociated_ = false;
};

}  // namespace crgame
