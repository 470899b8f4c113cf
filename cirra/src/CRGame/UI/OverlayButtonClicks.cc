#include "UI/OverlayButtonClicks.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>

#include "qt_handover.h"

OverlayButtonClicks::OverlayButtonClicks(QAbstractButton* button, QObject* parent)
    : QObject(parent), button_(button) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

OverlayButtonClicks::~OverlayButtonClicks() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool OverlayButtonClicks::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the main thread passes here, those posted from others too.
  orbion_platform::TakeHandedOver(event);
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  // The window's own delivery: each event is seen once, before the widgets.
  if (!watched->isWindowType() || !button_) return false;
  QWidget* top = button_->window();
  if (top == nullptr || static_cast<QWindow*>(watched) != top->windowHandle()) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const bool onButton = button_->isVisible() && button_->isEnabled() &&
                        button_->rect().contains(button_->mapFromGlobal(mouse->globalPosition().toPoint()));
  if (type == QEvent::MouseButtonRelease) {
    if (!pressed_) return false;
    pressed_ = false;
    // The press was taken: so is its release, on the button or not.
    if (onButton) button_->click();
    return true;
  }
  if (!onButton) return false;
  pressed_ = true;
  return true;
}
