/*
 * Turns Qt's window events into calls on a delegate that is held weakly: each handler locks the
 * pointer for the length of one event, and a delegate that is gone simply misses it. Key, button,
 * move and wheel events are accepted either way, so they end at this window. Show, hide, move,
 * resize and state changes pass through QWidget first, so the delegate sees the window as already
 * changed. One flag lives between events: enterEvent sets it, leaveEvent clears it and changeEvent
 * uses it up on activation.
 */
#include "UI/GameWindow.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <utility>

#include "UI/GameRootView.h"

GameWindow::GameWindow(std::weak_ptr<GameWindowDelegate> delegate)
    : QWidget(nullptr, Qt::Window), delegate_(std::move(delegate)), rootView_(new GameRootView(this)) {
  setObjectName("GameWindow");
  // Closing only hides the window: GameWindowController keeps the object and deletes it in its own
  // destructor.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The window takes the keyboard whatever its views are.
  setFocusPolicy(Qt::StrongFocus);
  // Moves without a button pressed reach the controller too.
  setMouseTracking(true);
  rootView_->setMouseTracking(true);
  // Mouse tracking is a setting of each widget and is not inherited. The search goes through all
  // levels, but only finds views that exist by now; one added later has to turn tracking on
  // itself.
  for (auto* view : rootView_->findChildren<QWidget*>()) view->setMouseTracking(true);
}

void GameWindow::keyPressEvent(QKeyEvent* event) {
  if (auto delegate = delegate_.lock()) delegate->keyDown(event);
  event->accept();
}

void GameWindow::keyReleaseEvent(QKeyEvent* event) {
  if (auto delegate = delegate_.lock()) delegate->keyUp(event);
  event->accept();
}

void GameWindow::closeEvent(QCloseEvent* event) {
  auto delegate = delegate_.lock();
  if (delegate && !delegate->windowShouldClose()) {
    event->ignore();
    return;
  }
  if (delegate) delegate->windowWillClose();
  event->accept();
}

void GameWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (auto delegate = delegate_.lock()) delegate->windowFrameDidChange();
}

void GameWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rootView_->setGeometry(rect());
  if (auto delegate = delegate_.lock()) delegate->windowFrameDidChange();
}

void GameWindow::mousePressEvent(QMouseEvent* event) {
  if (auto delegate = delegate_.lock()) delegate->mouseDown(event);
  event->accept();
}

void GameWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (auto delegate = delegate_.lock()) delegate->mouseUp(event);
  event->accept();
}

void GameWindow::mouseMoveEvent(QMouseEvent* event) {
  if (auto delegate = delegate_.lock()) delegate->mouseMoved(event);
  event->accept();
}

void GameWindow::wheelEvent(QWheelEvent* event) {
  if (auto delegate = delegate_.lock()) delegate->scrollWheel(event);
  event->accept();
}

// The pointer's entry and exit count only in the key window.
void GameWindow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  enteredWhileNotKey_ = !isActiveWindow();
  if (enteredWhileNotKey_) return;
  if (auto delegate = delegate_.lock()) delegate->mouseEntered();
}

void GameWindow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // Cleared before the key test: an entry and exit that both happen under another key window must
  // not count when this one is activated later.
  enteredWhileNotKey_ = false;
  if (!isActiveWindow()) return;
  if (auto delegate = delegate_.lock()) delegate->mouseExited();
}

void GameWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // XOR keeps the bits that changed: from maximized to maximized and minimized, only the
    // minimized bit is left. Maximizing alone therefore reports nothing here.
    if (((old ^ windowState()) & Qt::WindowMinimized) != 0) delegate->windowDidChangeOcclusionState();
    const bool was = (old & Qt::WindowFullScreen) != 0;
    const bool is = (windowState() & Qt::WindowFullScreen) != 0;
    if (was != is) delegate->windowDidChangeFullScreen(is);
    return;
  }
  if (event->type() != QEvent::ActivationChange) return;
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (!isActiveWindow()) {
    delegate->windowDidResignKey();
    return;
  }
  delegate->windowDidBecomeKey();
  // An X11 window becomes key only after it shows, usually with the
  // pointer over it already: that entry counts now.
  if (std::exchange(enteredWhileNotKey_, false)) delegate->mouseEntered();
}

void GameWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (auto delegate = delegate_.lock()) delegate->windowDidChangeOcclusionState();
}

void GameWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (auto delegate = delegate_.lock()) delegate->windowDidChangeOcclusionState();
}
