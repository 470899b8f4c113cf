// GameWindowController and the pointer: the player's motions (the pointer
// layer tells them from its own warps and gives their deltas, also while
// the pointer stays still under a hidden game cursor) and the captured
// pointer kept inside the view. Main thread.

#include <QCursor>

#include "CRLog.h"
#include "UI/GameCursorRules.h"
#include "UI/GameCursorView.h"
#include "UI/GameRootView.h"
#include "UI/GameWindowController.h"

std::optional<QPoint> GameWindowController::playerMotion(const QPoint& global) {
  GameCursorView* cursor = cursorView();
  GameRootView* root = rootView();
  if (cursor == nullptr || root == nullptr) return std::nullopt;
  return cursor->pointerLayer().motion(root->screen(), global);
}

void GameWindowController::keepPointerInsideView() {
  GameRootView* root = rootView();
  if (!_activateMouseWindow || root == nullptr) return;
  restrictCursorRegion(root->mapFromGlobal(QCursor::pos(root->screen())));
}

void GameWindowController::restrictCursorRegion(const QPoint& position) {
  GameRootView* root = rootView();
  GameCursorView* cursor = cursorView();
  if (root == nullptr || cursor == nullptr) return;
  const std::optional<crgame::PixelPoint> inside =
      crgame::KeepInsideView({position.x(), position.y()}, root->width(), root->height());
  const QPoint adjusted = inside ? QPoint(inside->x, inside->y) : position;
  CR_LOG_CONSOLE(CRLog::kDebg, "adjust : {%d, %d} %d", adjusted.x(), adjusted.y(), inside ? 1 : 0);
  if (!inside) return;
  GamePointerLayer& pointer = cursor->pointerLayer();
  pointer.warp(root->screen(), root->mapToGlobal(adjusted));
  pointer.associateMouseAndMouseCursorPosition(true, root->screen(), QRect());
}
