/*
 * Sets the cursor on the parent widget and moves the real pointer as the game asks. The image and
 * the visibility arrive separately and are both remembered, so either may come first;
 * switchToSystemCursor shows the arrow without forgetting them. A move that comes while the game's
 * cursor is hidden waits in movePoint_ until the cursor is shown.
 */
#include "UI/GameCursorView.h"

#include <QPixmap>

#include <utility>

#include "CRLog.h"
#include "UI/GameCursorRules.h"

GameCursorView::GameCursorView(QWidget* parent) : QWidget(parent), current_(QCursor(Qt::BlankCursor)) {
  setObjectName("GameCursorView");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // The parent starts with the blank cursor, until an image or a visibility change replaces it.
  apply(current_);
}

void GameCursorView::apply(const std::optional<QCursor>& cursor) {
  current_ = cursor;
  if (parentWidget() == nullptr) return;
  if (cursor) {
    parentWidget()->setCursor(*cursor);
  } else {
    parentWidget()->unsetCursor();
  }
}

bool GameCursorView::updateGameCursorImage(const QImage& image, double hotSpotX, double hotSpotY) {
  if (image.isNull()) return false;
  // The same image data has the same cache key, so the cursor already made from it is kept, hot
  // spot included.
  if (gameCursor_ && image.cacheKey() == gameCursorKey_) return true;
  const std::optional<crgame::PixelPoint> hotSpot =
      crgame::ClampHotSpot(hotSpotX, hotSpotY, image.width(), image.height());
  if (!hotSpot) {
    CR_LOG_ERRO("cursor hot spot refused: %f, %f", hotSpotX, hotSpotY);
    return false;
  }
  gameCursor_ = QCursor(QPixmap::fromImage(image), hotSpot->x, hotSpot->y);
  gameCursorKey_ = image.cacheKey();
  // Applied at once only while the player should be seeing the game's cursor; otherwise the new
  // one is just stored for the next updateGameCursorVisibility(true).
  if (!systemCursorVisible_ && gameCursorVisible_) apply(*gameCursor_);
  return true;
}

void GameCursorView::updateGameCursorVisibility(bool visible) {
  gameCursorVisible_ = visible;
  // Shown before the game sent its image: no cursor of the view's own, so
  // the system's stays rather than a blank one.
  if (visible && !gameCursor_) CR_LOG_ERRO("failed to create the cursor object with image");
  // With no image yet gameCursor_ is empty, and apply then unsets the parent's cursor.
  apply(visible ? gameCursor_ : std::optional<QCursor>(QCursor(Qt::BlankCursor)));
  // The exchange empties movePoint_ first, so a waiting move is carried out once and not again at
  // the next show.
  if (visible && movePoint_) warpTo(*std::exchange(movePoint_, std::nullopt));
  // A hidden game cursor: the pointer stays and the game gets the deltas.
  pointer_.associateMouseAndMouseCursorPosition(visible, screen(), QRect(mapToGlobal(QPoint(0, 0)), size()));
}

void GameCursorView::switchToGameCursor(bool visible) {
  systemCursorVisible_ = false;
  updateGameCursorVisibility(visible);
}

void GameCursorView::switchToSystemCursor() {
  apply(QCursor(Qt::ArrowCursor));
  systemCursorVisible_ = true;
  pointer_.associateMouseAndMouseCursorPosition(true, screen(), QRect());
}

void GameCursorView::moveGameCursorToPoint(double x, double y) {
  const std::optional<crgame::PixelPoint> point = crgame::CursorMoveTarget(x, y, width(), height());
  if (!point) {
    CR_LOG_ERRO("cursor position refused: %f, %f", x, y);
    return;
  }
  const QPoint global = mapToGlobal(QPoint(point->x, point->y));
  if (gameCursorVisible_) {
    warpTo(global);
  } else {
    // One move waits at a time: a later one replaces it, and the pointer goes straight to the last
    // position.
    movePoint_ = global;
  }
}

void GameCursorView::warpTo(const QPoint& global) {
  pointer_.warp(screen(), global);
  pointer_.associateMouseAndMouseCursorPosition(true, screen(), QRect());
}
