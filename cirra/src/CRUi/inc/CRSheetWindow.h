#pragma once

// A borderless dark dialog window with its own close button at its top
// left. Shown on a parent it is window-modal and stays centred on the
// parent however it or the parent is moved or resized; without one it floats above other
// windows. Closing (the close button, the window manager, or close())
// asks the close handler first; the will-close handler hears an accepted
// close.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

#include "CRDialogBase.h"

class QPushButton;

class CRSheetWindow : public CRDialogBase {
 public:
  explicit CRSheetWindow(QWidget* parent = nullptr);

  void setContentView(QWidget* view) override;

  // Makes the window a sheet of `parent`'s window (window-modal, centred on
  // it), or, with none, a floating top-level window.
  void attachToParent(QWidget* parent);
  bool isSheet() const;

  // A borderless window still takes the keyboard (Return, Escape, its
  // fields): Qt gives a window focus unless Qt::WindowDoesNotAcceptFocus
  // is set, and attachToParent sets that flag from this answer.
  bool canBecomeKeyWindow() const { return true; }

  QPushButton* closeButton() const { return _closeButton; }
  // Places the close button at (7, 3) over the content.
  void addCloseButton();
  // How long a change of the window's frame to `newFrame` is animated:
  // never (Qt resizes at once, and nothing animates a sheet's frame), after
  // the close button is put back in its corner.
  double animationResizeTime(const QRect& newFrame);

  // The origin that centres a frame of `size` on `parent`.
  static QPoint CenterOn(const QRect& parent, const QSize& size);
  // A window's frame as Qt read it, or the window itself when that reading
  // cannot be right: Qt reads the frame from the window manager's windows,
  // and while the manager is still framing a new window it can find a 1x1
  // placeholder there. A frame always encloses its window.
  static QRect TrustedFrame(const QRect& frame, const QRect& window);
  QPoint centerToParentFrame(const QSize& size) const;

  void setShouldCloseHandler(std::function<bool()> handler) { _shouldClose = std::move(handler); }
  void setWillCloseHandler(std::function<void()> handler) { _willClose = std::move(handler); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Follows the parent window: a sheet moves with it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setupSheetWindow();
  void keepCentred();

  // Our own button on a frameless window: there is no title bar, and so
  // no title-bar view that held it.
  QPushButton* _closeButton = nullptr;
  std::function<bool()> _shouldClose;
  std::function<void()> _willClose;
};
