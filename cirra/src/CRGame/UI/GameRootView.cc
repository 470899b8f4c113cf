/*
 * Stacks three child views on a black background and gives them its full size at each resize.
 */
#include "UI/GameRootView.h"

#include <QPalette>
#include <QResizeEvent>

#include "CRLog.h"
#include "UI/GameCursorView.h"
#include "UI/GameVideoView.h"
#include "UI/GameWidgetView.h"

// Later children lie above earlier ones, and members are built in the header's declaration order,
// so reordering the fields there would change the stacking.
GameRootView::GameRootView(QWidget* parent)
    : QWidget(parent),
      videoView_(new GameVideoView(this)),
      cursorView_(new GameCursorView(this)),
      widgetView_(new GameWidgetView(this)) {
  setObjectName("GameRootView");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setFocusPolicy(Qt::NoFocus);
}

void GameRootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect bounds = rect();
  CR_LOG_INFO("GameRootView bounds: %d, %d, %d, %d", bounds.x(), bounds.y(), bounds.width(), bounds.height());
  for (QObject* child : children()) {
    if (auto* view = qobject_cast<QWidget*>(child)) view->setGeometry(bounds);
  }
}
