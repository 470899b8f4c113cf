#pragma once

// The pointer as the game window drives it: warps (the pointer jumps where
// the game puts its cursor, or back inside the view) and dissociation of
// the mouse from the pointer (the pointer stays still while the player's
// movement still reaches the game as deltas). On X11 there is no such
// switch: the pointer is warped back to its anchor after each of the
// player's motions. Motions caused by the layer's own warps are recognised
// by their target and never count as the player's.
//
// Main thread only. Positions are global, in Qt's device-independent
// pixels. Each warp has reached the display server when the call returns,
// so whatever the program does next (telling the game of a motion) comes
// after the pointer is back.

#include <QPoint>
#include <QRect>

#include <optional>

#include "UI/GameCursorRules.h"

class QScreen;

class GamePointerLayer {
 public:
  // Moves the pointer to `global` (nothing when it is there already).
  void warp(QScreen* screen, const QPoint& global);
  // False: the pointer stays where it is now, or, when that is outside
  // `area` (global), where the next motion the window sees finds it; true:
  // it follows the mouse again.
  void associateMouseAndMouseCursorPosition(bool associated, QScreen* screen, const QRect& area);
  bool associated() const { return filter_.associated(); }
  // The pointer is held at a place of the window's (dissociated).
  bool holdsPointer() const { return filter_.holdsPointer(); }
  // A pointer motion the window saw at `global`: the player's movement
  // since the last one, or nothing when the motion was the layer's own.
  // While dissociated the pointer is put back at its anchor.
  std::optional<QPoint> motion(QScreen* screen, const QPoint& global);
  // The pointer came into the window (at `global`): a warp back from
  // outside lands there without a motion of its own.
  void entered(const QPoint& global);

 private:
  crgame::PointerMotionFilter filter_;
};
