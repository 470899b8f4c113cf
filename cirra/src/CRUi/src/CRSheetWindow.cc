/*
 * Shows a dialog either as a window-modal sheet held at its parent's centre or as a floating
 * window centred on the primary screen. attachToParent chooses between the two and should run
 * before the window is shown, since changing the parent hides it. For a sheet, an event filter on
 * the parent and the sheet's own move and resize events all lead to keepCentred. The close button
 * sits inside the content view when there is one, and closing passes through the two close
 * callbacks.
 */
#include "CRSheetWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int kCloseButtonSize = 14;

}  // namespace

CRSheetWindow::CRSheetWindow(QWidget* parent) : CRDialogBase(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setupSheetWindow();
}

void CRSheetWindow::setupSheetWindow() {
  _closeButton = new QPushButton(this);
  _closeButton->setObjectName("closeButton");
  _closeButton->setFixedSize(kCloseButtonSize, kCloseButtonSize);
  _closeButton->setFocusPolicy(Qt::NoFocus);
  _closeButton->setCursor(Qt::ArrowCursor);
  _closeButton->setStyleSheet(
      "QPushButton { background-color: #FF5F57; border: 1px solid #E0443E; border-radius: 7px; }"
      "QPushButton:pressed { background-color: #BF4942; }");
  QObject::connect(_closeButton, &QPushButton::clicked, this, [this] { close(); });
  addCloseButton();
}

void CRSheetWindow::setContentView(QWidget* view) {
  // The close button lives inside the content view, which the base deletes
  // when it is replaced: take the button back first.
  _closeButton->setParent(this);
  CRDialogBase::setContentView(view);
  addCloseButton();
}

// Can be called repeatedly. Changing a widget's parent hides it and new siblings may cover it,
// hence the raise and show each time.
void CRSheetWindow::addCloseButton() {
  QWidget* holder = contentView() != nullptr ? contentView() : this;
  if (_closeButton->parentWidget() != holder) _closeButton->setParent(holder);
  _closeButton->move(7, 3);
  _closeButton->raise();
  _closeButton->show();
}

double CRSheetWindow::animationResizeTime(const QRect&) {
  addCloseButton();
  return 0.0;
}

void CRSheetWindow::attachToParent(QWidget* parent) {
  QWidget* parent_window = parent != nullptr ? parent->window() : nullptr;
  // setParent replaces all the flags, so the customize hint that the base class set has to be
  // given again.
  Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;
  if (parent_window == nullptr) flags |= Qt::WindowStaysOnTopHint;
  flags.setFlag(Qt::WindowDoesNotAcceptFocus, !canBecomeKeyWindow());
  // The old parent must lose the filter before setParent makes it unreachable from here.
  if (QWidget* previous = parentWidget()) previous->removeEventFilter(this);
  setParent(parent_window, flags);
  if (parent_window != nullptr) parent_window->installEventFilter(this);
  setWindowModality(parent_window != nullptr ? Qt::WindowModal : Qt::NonModal);
}

bool CRSheetWindow::isSheet() const { return parentWidget() != nullptr && windowModality() == Qt::WindowModal; }

// A parent at (100, 100) of 800 by 600 and a size of 400 by 300 give (300, 250).
QPoint CRSheetWindow::CenterOn(const QRect& parent, const QSize& size) {
  return QPoint(parent.x() + parent.width() / 2 - size.width() / 2,
                parent.y() + parent.height() / 2 - size.height() / 2);
}

// A frame must enclose its window. A reported frame that does not, such as one at (0, 0) of 800 by
// 600 for a window of that size at (100, 130), is passed over for the window's own rectangle.
QRect CRSheetWindow::TrustedFrame(const QRect& frame, const QRect& window) {
  return frame.contains(window) ? frame : window;
}

QPoint CRSheetWindow::centerToParentFrame(const QSize& size) const {
  QWidget* parent = parentWidget();
  return CenterOn(parent != nullptr ? TrustedFrame(parent->frameGeometry(), parent->geometry()) : QRect(), size);
}

// The move below raises another moveEvent, which calls this again; the comparison with the origin
// ends that loop once the sheet is in place.
void CRSheetWindow::keepCentred() {
  if (!isSheet()) return;
  const QRect frame = TrustedFrame(frameGeometry(), geometry());
  const QPoint origin = centerToParentFrame(frame.size());
  // move() places Qt's reading of the frame; when that reading was set
  // aside, the offset still brings the trusted frame to the origin.
  if (frame.topLeft() != origin) move(origin + pos() - frame.topLeft());
}

void CRSheetWindow::showEvent(QShowEvent* event) {
  CRDialogBase::showEvent(event);
  if (isSheet()) {
    keepCentred();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(CenterOn(screen->availableGeometry(), frameGeometry().size()));
  }
}

// A sheet that is moved by itself goes straight back to its parent's centre.
void CRSheetWindow::moveEvent(QMoveEvent* event) {
  CRDialogBase::moveEvent(event);
  keepCentred();
}

void CRSheetWindow::resizeEvent(QResizeEvent* event) {
  CRDialogBase::resizeEvent(event);
  addCloseButton();
  keepCentred();
}

bool CRSheetWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    keepCentred();
  }
  // The event is watched, not consumed, so the parent still handles its own moves and resizes.
  return CRDialogBase::eventFilter(watched, event);
}

void CRSheetWindow::closeEvent(QCloseEvent* event) {
  // The first callback can refuse the close, and then _willClose is not run. With no callback set,
  // the window closes.
  if (_shouldClose && !_shouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
  if (_willClose) _willClose();
}
