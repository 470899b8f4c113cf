#pragma once

// The game window: a top-level window whose content is the root view. It
// has no input handling of its own: key presses and releases, mouse
// buttons, moves and the wheel (from any of its views, which leave them to
// the window), the pointer's entry and exit while the window is key, the
// window's key status, a request to close (the delegate decides) and every
// change of its frame go to its delegate, the window controller, and so do
// its coming into sight and going out of it, and a close the delegate
// allowed. Positions are in the root view's coordinates (it covers the
// window).

#include <QWidget>

#include <memory>

class GameRootView;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

class GameWindowDelegate {
 public:
  virtual ~GameWindowDelegate() = default;
  virtual void keyDown(QKeyEvent* event) = 0;
  virtual void keyUp(QKeyEvent* event) = 0;
  // True lets the window close.
  virtual bool windowShouldClose() = 0;
  virtual void windowFrameDidChange() = 0;
  virtual void mouseDown(QMouseEvent* event) = 0;
  virtual void mouseUp(QMouseEvent* event) = 0;
  virtual void mouseMoved(QMouseEvent* event) = 0;
  virtual void scrollWheel(QWheelEvent* event) = 0;
  virtual void mouseEntered() = 0;
  virtual void mouseExited() = 0;
  virtual void windowDidBecomeKey() = 0;
  virtual void windowDidResignKey() = 0;
  // The window entered or left full screen.
  virtual void windowDidChangeFullScreen(bool fullScreen) = 0;
  // The window came into sight or went out of it (shown, hidden,
  // minimized or restored): what an X11 desktop tells of its occlusion.
  virtual void windowDidChangeOcclusionState() = 0;
  // A close the delegate allowed is under way.
  virtual void windowWillClose() = 0;
};

class GameWindow : public QWidget {
 public:
  // Events after the delegate is gone are dropped (a close is allowed).
  explicit GameWindow(std::weak_ptr<GameWindowDelegate> delegate);

  GameRootView* rootView() const { return rootView_; }

  // The window takes the keyboard focus whatever its style: it never asks
  // not to (Qt::WindowDoesNotAcceptFocus).
  bool canBecomeKeyWindow() const { return true; }
  // Closes the window as its close button does, and works as well for a
  // window without one: the delegate is asked first (windowShouldClose)
  // and a false answer keeps the window open.
  void performClose() { close(); }
  // Seconds a change of the window's frame (full screen, a new resolution)
  // is animated: none. Qt animates no window's frame.
  double animationResizeTime(const QRect&) const { return 0.0; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::weak_ptr<GameWindowDelegate> delegate_;
  GameRootView* rootView_;
  // The pointer came in while another window was key and has not left:
  // the delegate hears of it when this window becomes key.
  bool enteredWhileNotKey_ = false;
};
