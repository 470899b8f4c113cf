// GameWindowController's input: the window's key and mouse events turned
// into the SDK's input calls, mouse capture and release, the modifier keys
// the game believes held, and the window's shortcuts. Main thread.

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "CRConfiguration.h"
#include "CRLog.h"
#include "CRUserInputIdleMonitor.h"
#include "CRUtils.h"
#include "CirraSdkManager.h"
#include "Logic/CRGameManager.h"
#include "UI/GameCursorView.h"
#include "UI/GameRootView.h"
#include "UI/GameWidgetView.h"
#include "UI/GameWindowController.h"

namespace {

// X11's Lock bit in a key event's state: Caps Lock was on before the event.
constexpr quint32 kX11LockMask = 0x2;
// One notch of a wheel in Qt's eighths of a degree.
constexpr double kWheelNotch = 120.0;

}  // namespace

std::shared_ptr<CirraSDKInterface> GameWindowController::sdk() const {
  return CirraSdkManager::sharedInstance().sdkInstance();
}

void GameWindowController::sendKey(uint32_t keyCode, int32_t location, bool press, uint64_t flags) {
  if (auto instance = sdk()) instance->sendCirraKeyboardKeyEvent(keyCode, location, press, flags);
}

void GameWindowController::keyDown(QKeyEvent* event) { handleKey(event, true); }

void GameWindowController::keyUp(QKeyEvent* event) { handleKey(event, false); }

// Modifier keys take their own path through flagsChanged and reach the game even while the mouse
// is free. Other keys are tried as shortcuts first, then go to the overlay and the game only while
// the mouse is captured.
void GameWindowController::handleKey(QKeyEvent* event, bool press) {
  const std::optional<uint16_t> code = crgame::PlatformKeyCodeOfX11(event->nativeScanCode());
  if (!code) {
    CR_LOG_CONSOLE(CRLog::kDebg, "key without a platform key code: %u", event->nativeScanCode());
    return;
  }
  bool capsLock = (event->nativeModifiers() & kX11LockMask) != 0;
  if (crgame::IsModifierKeyCode(*code)) {
    // A held modifier is one change, so its repeats are dropped.
    if (event->isAutoRepeat()) return;
    if (*code == crgame::kKeyCodeCapsLock) {
      // Caps Lock changes once per press, on the press.
      if (!press) return;
      // The event carries the state from before the press, so it is turned over: with Caps Lock
      // off the bit reads 0, and the flags sent must already say on.
      capsLock = !capsLock;
    } else if (press) {
      heldModifierKeys_.insert(*code);
    } else {
      heldModifierKeys_.erase(*code);
    }
    flagsChanged(*code, crgame::ModifierFlags(heldModifierKeys_, capsLock));
    return;
  }
  const uint64_t flags = crgame::ModifierFlags(heldModifierKeys_, capsLock, *code);
  // Tried before the capture check below, so shortcuts also work while the mouse is free. A press
  // that was a shortcut goes neither to the overlay nor to the game.
  if (press && (flags & (crgame::kFlagCommand | crgame::kFlagControl)) != 0 && performKeyEquivalent(*code, flags)) {
    return;
  }
  if (!_activateMouseWindow) return;
  // The overlay sees a key press first; the game gets it whatever the
  // overlay made of it.
  if (press) {
    if (GameWidgetView* widget = widgetView()) widget->softwareKeyDown(*code, flags);
  }
  sendKey(*code, crgame::MapKeyLocation(*code), press, flags);
}

// The release combination is checked first and may free the mouse, yet the key change is still
// sent, so the game's view of the modifiers stays in step. Each change is also recorded in
// _flagsKeyDownDict for resetFlagsKeyUp.
void GameWindowController::flagsChanged(uint16_t keyCode, uint64_t flags) {
  processMagicKey(flags);
  const crgame::ModifierKeyState state = crgame::CheckModifierKeyState(keyCode, flags);
  if (!state.known) CR_LOG_WARN("unkown modifier key code: %d", keyCode);
  sendKey(keyCode, state.location, state.pressed, flags);
  // Key code 0 without a press names no single key to release, so every key recorded as down is
  // released instead of updating one entry.
  if (keyCode == 0 && !state.pressed && !_flagsKeyDownDict.empty()) {
    resetFlagsKeyUp();
    return;
  }
  if (state.pressed) {
    _flagsKeyDownDict.pressed(keyCode, state.location);
  } else {
    _flagsKeyDownDict.released(keyCode, state.location);
  }
}

// Releases, with no flags set, the modifiers the game was told are down. If Shift is held while
// the player switches to another window, its key-up never arrives here; the next capture calls
// this and the game gets the release then.
void GameWindowController::resetFlagsKeyUp() {
  for (const auto& [keyCode, location] : _flagsKeyDownDict.takeReleases()) {
    sendKey(keyCode, location, false, crgame::kFlagsNone);
  }
}

void GameWindowController::processMagicKey(uint64_t flags) {
  if (!crgame::IsReleaseMouseKey(flags)) return;
  CR_LOG_CONSOLE(CRLog::kDebg, "mouse pointer relesased");
  setActivateMouseWindow(false);
}

bool GameWindowController::performKeyEquivalent(uint16_t keyCode, uint64_t flags) {
  switch (crgame::ShortcutOf(keyCode, flags, CRConfiguration::sharedInstance().disableGameExitShortcutKey())) {
    case crgame::Shortcut::kSwitchTab:
      switchTab();
      return true;
    case crgame::Shortcut::kFullScreen:
      onFullscreenShortcutKey();
      return true;
    case crgame::Shortcut::kQuit:
      onQuitGameShortcutKey();
      return true;
    // Reported as handled although nothing is done, so that handleKey does not pass the key on to
    // the game.
    case crgame::Shortcut::kSwallowed:
      return true;
    case crgame::Shortcut::kNone:
      return false;
  }
  return false;
}

void GameWindowController::switchTab() {
  if (auto session = listener()) session->activateMainApplication();
}

// The one place where capture changes, keeping the window's size limits, both cursors and the
// modifier keys in step with it.
void GameWindowController::setActivateMouseWindow(bool activate) {
  // Capture is refused while the guide or tips are up, but freeing always works. The guide's
  // completion therefore clears _showTips before it asks for capture.
  if (activate && _showTips) return;
  _activateMouseWindow = activate;
  GameCursorView* cursor = cursorView();
  if (activate) {
    if (!_fullScreenMode) disableResizeable(false);
    // With the pointer outside, the cursor stays the system's; mouseEntered makes the switch when
    // the pointer comes in.
    if (_cursorInTrackingArea && cursor != nullptr) cursor->switchToGameCursor(_gameCursorVisible);
    if (_cursorInTrackingArea) updateWidgetCursorVisibility(_gameCursorVisible);
    resetFlagsKeyUp();
  } else {
    disableResizeable(true);
    if (cursor != nullptr) cursor->switchToSystemCursor();
    updateWidgetCursorVisibility(true);
  }
}

// The argument reads the opposite way to the name: true lets the window be resized, false fixes it
// at its present size. A fixed size sets both the minimum and the maximum, so both must be reset.
void GameWindowController::disableResizeable(bool resizable) {
  if (!window_) return;
  if (resizable) {
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    window_->setFixedSize(window_->size());
  }
}

bool GameWindowController::pointerInsideContent() const {
  // geometry() leaves out the window frame, so a pointer on the title bar does not count as
  // inside.
  return window_ && window_->geometry().contains(QCursor::pos());
}

bool GameWindowController::acceptSystemMouseEvent(const QPointF& position) {
  if (_activateMouseWindow) return true;
  GameRootView* root = rootView();
  // Capture comes on the button's release. The press was already dropped in mouseDown because the
  // mouse was free, so the game sees neither half of this click.
  if (root != nullptr && crgame::ClickCapturesMouse(position.x(), position.y(), root->width(), root->height())) {
    setActivateMouseWindow(true);
  }
  return false;
}

namespace {

int32_t GameButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    // The middle button and any further ones, such as back and forward, all reach the game as 3.
    default: return 3;
  }
}

}  // namespace

void GameWindowController::mouseDown(QMouseEvent* event) {
  const int32_t button = GameButtonOf(event->button());
  // Only the left button needs an active window; the others are held back by the capture check
  // alone.
  if (button == 1 && (!window_ || !window_->isActiveWindow())) return;
  if (button == 1 && offerToOverlay(OverlayMouse::kDown, event->position())) return;
  if (!_activateMouseWindow) return;
  GameRootView* root = rootView();
  if (root == nullptr) return;
  const crgame::GamePoint point =
      crgame::MapMousePositionToGame(event->position().x(), event->position().y(), root->width(), root->height());
  if (auto instance = sdk()) {
    instance->sendCirraMouseKeyEvent(button, true, static_cast<float>(point.x), static_cast<float>(point.y));
  }
}

void GameWindowController::mouseUp(QMouseEvent* event) {
  const int32_t button = GameButtonOf(event->button());
  if (button == 1 && (!window_ || !window_->isActiveWindow())) return;
  // A release the overlay takes ends here, so a click on its controls does not capture the mouse.
  if (button == 1 && offerToOverlay(OverlayMouse::kUp, event->position())) return;
  // The first left click into a free window only captures the mouse; the
  // other buttons never capture it and reach the game only while it has it.
  const bool send = button == 1 ? acceptSystemMouseEvent(event->position()) : _activateMouseWindow;
  GameRootView* root = rootView();
  if (!send || root == nullptr) return;
  const crgame::GamePoint point =
      crgame::MapMousePositionToGame(event->position().x(), event->position().y(), root->width(), root->height());
  if (auto instance = sdk()) {
    instance->sendCirraMouseKeyEvent(button, false, static_cast<float>(point.x), static_cast<float>(point.y));
  }
}

void GameWindowController::mouseMoved(QMouseEvent* event) {
  pointerMoved(event->position(), event->globalPosition().toPoint(), event->buttons());
}

void GameWindowController::mouseMovedInApplication(const QPoint& global, Qt::MouseButtons buttons) {
  GameRootView* root = rootView();
  if (root == nullptr) return;
  // Outside the view the pointer counts at the nearest point inside it.
  const QPointF local = root->mapFromGlobal(QPointF(global));
  const crgame::GamePoint inside = crgame::MapMousePositionToGame(local.x(), local.y(), root->width(), root->height());
  // The position is the one moved inside the view, but the motion is still measured from the true
  // place on the screen.
  pointerMoved(QPointF(inside.x, inside.y), global, buttons);
}

void GameWindowController::pointerMoved(const QPointF& position, const QPoint& global, Qt::MouseButtons buttons) {
  // The pointer layer's own warps are not the player's motions.
  const std::optional<QPoint> delta = playerMotion(global);
  if (!delta) return;
  // A move with the left button held is the overlay's drag.
  const bool drag = (buttons & Qt::LeftButton) != 0;
  // A move the overlay takes is not sent on, even while the mouse is captured.
  if (offerToOverlay(drag ? OverlayMouse::kDragged : OverlayMouse::kMoved, position)) return;
  if (_activateMouseWindow) sendPlayerMove(position, *delta);
}

bool GameWindowController::offerToOverlay(OverlayMouse kind, const QPointF& position) {
  GameWidgetView* widget = widgetView();
  // Without an overlay nothing is taken, and the event goes on towards the game.
  if (widget == nullptr) return false;
  // The overlay covers the root view, which covers the window: the point
  // is the overlay's own (top-left origin).
  switch (kind) {
    case OverlayMouse::kDown: return widget->softwareMouseDown(position);
    case OverlayMouse::kUp: return widget->softwareMouseUp(position);
    case OverlayMouse::kMoved: return widget->softwareMouseMoved(position);
    case OverlayMouse::kDragged: return widget->softwareMouseDragged(position);
  }
  return false;
}

void GameWindowController::updateWidgetCursorVisibility(bool visible) {
  if (GameWidgetView* widget = widgetView()) widget->updateGameCursorVisibility(visible);
}

void GameWindowController::scrollWheel(QWheelEvent* event) {
  if (!_activateMouseWindow) return;
  // An angle of 120 is sent as 1.0, and a fine wheel's 60 as 0.5; the sign gives the direction.
  if (auto instance = sdk()) instance->sendCirraMouseWheelEvent(static_cast<float>(event->angleDelta().y() / kWheelNotch));
}

void GameWindowController::mouseEntered() {
  pointerEntered();
  // Noted even while the mouse is free, because a later capture reads it to decide whether to
  // switch the cursor.
  _cursorInTrackingArea = true;
  if (!_activateMouseWindow) return;
  if (GameCursorView* cursor = cursorView()) cursor->switchToGameCursor(_gameCursorVisible);
  updateWidgetCursorVisibility(_gameCursorVisible);
}

void GameWindowController::mouseExited() { keepPointerInsideView(); }

void GameWindowController::windowDidBecomeKey() {
  if (auto instance = sdk()) instance->resumeGame();
  // Activating the window by its title bar leaves the mouse free, so the window can still be moved
  // or resized.
  if (pointerInsideContent()) setActivateMouseWindow(true);
  if (isCurrentFullScreenMode()) {
    // windowDidResignKey switched the system's hot keys back on, so full screen has to switch them
    // off again.
    CRUtils::setEnableGlobalHotkeyEnableSpaceSwitch(false, CRConfiguration::sharedInstance().enableSpaceSwitch());
  }
  CRUserInputIdleMonitor::sharedInstance().resetIdleTime();
}

// Gives the desktop back what the game held: presentation options, mouse and hot keys. The
// modifiers held here are forgotten, but _flagsKeyDownDict is kept, so the next capture can still
// send their releases.
void GameWindowController::windowDidResignKey() {
  setPresentationOptions(0);
  setActivateMouseWindow(false);
  CRUtils::setEnableGlobalHotkey(true);
  // Keys let go elsewhere never reach this window.
  heldModifierKeys_.clear();
}
