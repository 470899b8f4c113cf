// GameWindowController and the pointer: the player's motions (the pointer
// layer tells them from its own warps and gives their deltas, also while
// the pointer stays still under a hidden game cursor) and the captured
// pointer kept inside the view. Main thread.

#include <QCursor>
#include <QMouseEvent>

#include "CRLog.h"
#include "CirraSDKInterface.h"
#include "UI/GameCursorRules.h"
#include "UI/GameCursorView.h"
#include "UI/GameInputRules.h"
#include "UI/GameRootView.h"
#include "UI/GameWindowController.h"

void GameWindowController::mouseMoved(QMouseEvent* event) {
  GameCursorView* cursor = cursorView();
  GameRootView* root = rootView();
  if (cursor == nullptr || root == nullptr) return;
  const std::optional<QPoint> delta = cursor->pointerLayer().motion(root->screen(), event->globalPosition().toPoint());
  // A motion of the pointer layer's own warps is not the player's.
  if (!delta || !_activateMouseWindow) return;
  const crgame::GamePoint point =
      crgame::MapMousePositionToGame(event->position().x(), event->position().y(), root->width(), root->height());
  if (auto instance = sdk()) {
    instance->sendCirraMouseMoveEvent(static_cast<float>(point.x), static_cast<float>(point.y),
                                      static_cast<float>(delta->x()), static_cast<float>(delta->y()));
  }
}

void GameWindowController::mouseExited() {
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
