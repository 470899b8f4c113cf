// GameWindowController and the pointer: the player's motions (the pointer
// layer tells them from its own warps and gives their deltas, also while
// the pointer stays still under a hidden game cursor), the moves over the
// program's other windows, and the captured pointer kept inside the view.
// Main thread.

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <functional>

#include "CRLog.h"
#include "CirraSDKInterface.h"
#include "UI/GameCursorRules.h"
#include "UI/GameCursorView.h"
#include "UI/GameInputRules.h"
#include "UI/GameRootView.h"
#include "UI/GameWindowController.h"
#include "qt_handover.h"

namespace {

// The pointer's moves over the program's windows other than the game
// window, whose own moves come through it. Qt hands an input event to its
// window before the window's widgets, so a filter on the application sees
// each move once. It goes with the game window (its parent).
class OtherWindowsMouseMoveMonitor : public QObject {
 public:
  using OnMove = std::function<void(const QPoint& global, Qt::MouseButtons buttons)>;
  OtherWindowsMouseMoveMonitor(QWidget* gameWindow, OnMove onMove)
      : QObject(gameWindow), gameWindow_(gameWindow), onMove_(std::move(onMove)) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~OtherWindowsMouseMoveMonitor() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Every event of the main thread passes here, those posted from others too.
    orbion_platform::TakeHandedOver(event);
    if (event->type() != QEvent::MouseMove || !watched->isWindowType()) return false;
    if (gameWindow_ == nullptr || gameWindow_->windowHandle() == static_cast<QWindow*>(watched)) return false;
    const auto* move = static_cast<QMouseEvent*>(event);
    onMove_(move->globalPosition().toPoint(), move->buttons());
    return false;  // the event goes on unchanged
  }

 private:
  QPointer<QWidget> gameWindow_;
  OnMove onMove_;
};

}  // namespace

void GameWindowController::watchApplicationMouseMoves() {
  if (!window_) return;
  new OtherWindowsMouseMoveMonitor(window_, [weak = weak_from_this()](const QPoint& global, Qt::MouseButtons buttons) {
    if (auto self = weak.lock()) self->mouseMovedInApplication(global, buttons);
  });
}

std::optional<QPoint> GameWindowController::playerMotion(const QPoint& global) {
  GameCursorView* cursor = cursorView();
  GameRootView* root = rootView();
  if (cursor == nullptr || root == nullptr) return std::nullopt;
  return cursor->pointerLayer().motion(root->screen(), global);
}

void GameWindowController::pointerEntered() {
  GameCursorView* cursor = cursorView();
  GameRootView* root = rootView();
  if (cursor != nullptr && root != nullptr) cursor->pointerLayer().entered(QCursor::pos(root->screen()));
}

void GameWindowController::keepPointerInsideView() {
  GameRootView* root = rootView();
  GameCursorView* cursor = cursorView();
  if (!_activateMouseWindow || root == nullptr || cursor == nullptr) return;
  const QPoint global = QCursor::pos(root->screen());
  if (cursor->pointerLayer().holdsPointer()) {
    // It escaped in one motion: back to where it is held, and the movement
    // still counts.
    if (const std::optional<QPoint> delta = playerMotion(global)) sendPlayerMove(root->mapFromGlobal(global), *delta);
    return;
  }
  restrictCursorRegion(root->mapFromGlobal(global));
}

void GameWindowController::sendPlayerMove(const QPointF& position, const QPoint& delta) {
  GameRootView* root = rootView();
  if (root == nullptr) return;
  const crgame::GamePoint point = crgame::MapMousePositionToGame(position.x(), position.y(), root->width(), root->height());
  if (auto instance = sdk()) {
    instance->sendCirraMouseMoveEvent(static_cast<float>(point.x), static_cast<float>(point.y),
                                      static_cast<float>(delta.x()), static_cast<float>(delta.y()));
  }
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
