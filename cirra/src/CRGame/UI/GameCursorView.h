#pragma once

// Which cursor the player sees over the game: the game's own (its image and
// hot spot as the game reports them), an invisible one when the game hides
// its cursor, or the system arrow while the mouse is released to the
// desktop. It also moves the real pointer where the game puts its cursor.
// The view lets every mouse event through to the views below it; the
// cursor it chooses is the root view's (the video view under it has none
// of its own).
//
// Main thread only: the window controller brings the SDK's cursor statuses
// here through the main queue.

#include <QCursor>
#include <QImage>
#include <QWidget>

#include <optional>

#include "UI/GamePointerLayer.h"

class GameCursorView : public QWidget {
 public:
  explicit GameCursorView(QWidget* parent);

  // A new game cursor; false (the old one stays) for a null image or a
  // hot spot that is not a number. A hot spot outside the image is moved to
  // its nearest pixel.
  bool updateGameCursorImage(const QImage& image, double hotSpotX, double hotSpotY);
  void updateGameCursorVisibility(bool visible);
  void switchToGameCursor(bool visible);
  void switchToSystemCursor();
  // Fractions of the view's width and height from its top-left corner;
  // positions that are not numbers are dropped, others kept inside the view.
  // While the game's cursor is hidden the move waits for it to show again.
  void moveGameCursorToPoint(double x, double y);
  // The pointer under this view: while the game's cursor is hidden (and
  // the mouse captured) the pointer stays still and only the mouse's
  // movement reaches the game.
  GamePointerLayer& pointerLayer() { return pointer_; }

  bool systemCursorVisible() const { return systemCursorVisible_; }
  bool gameCursorVisible() const { return gameCursorVisible_; }
  // The cursor applied now; none while the game wants its cursor shown
  // before it sent an image: the system's cursor stays then.
  std::optional<QCursor> currentCursor() const { return current_; }
  bool hasGameCursor() const { return gameCursor_.has_value(); }

 private:
  // None: the view has no cursor of its own (the system's shows).
  void apply(const std::optional<QCursor>& cursor);
  void warpTo(const QPoint& global);

  std::optional<QCursor> current_;
  std::optional<QCursor> gameCursor_;
  qint64 gameCursorKey_ = 0;  // the image the game cursor was made from
  bool systemCursorVisible_ = false;
  bool gameCursorVisible_ = true;
  std::optional<QPoint> movePoint_;  // global, waiting for the cursor to show
  GamePointerLayer pointer_;
};
