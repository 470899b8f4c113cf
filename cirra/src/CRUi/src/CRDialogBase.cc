/*
 * Gives the library's dialogs their common look: a clear window with a dark rounded panel painted
 * in it and one content view filling the layout. A key press is offered first to the
 * next-responder callback and goes on to QWidget when that is unset or declines.
 */
#include "CRDialogBase.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

CRDialogBase::CRDialogBase(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) { setupDialogBase(); }

const QColor& CRDialogBase::BackgroundColor() {
  static const QColor colour(19, 19, 19);
  return colour;
}

void CRDialogBase::setupDialogBase() {
  // Only the title-bar buttons the flags ask for are shown.
  setWindowFlag(Qt::CustomizeWindowHint, true);
  // A clear window: the panel with its rounded corners is all that shows.
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAttribute(Qt::WA_NoSystemBackground, true);
  QPalette p = palette();
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, Qt::white);
  p.setColor(QPalette::Base, BackgroundColor());
  p.setColor(QPalette::Window, BackgroundColor());
  setPalette(p);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

// The dialog owns its view and deletes the old one on replacement. Passing the current view again
// must return early, or it would be deleted and then used.
void CRDialogBase::setContentView(QWidget* view) {
  if (view == _contentView) return;
  delete _contentView;
  _contentView = view;
  if (view == nullptr) return;
  view->setParent(this);
  view->setAutoFillBackground(false);
  layout()->addWidget(view);
  view->show();
}

void CRDialogBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset keeps the one-pixel border whole: at width 100 the path runs from 0.5 to
  // 99.5, so the stroke covers 0 to 100.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.0, 3.0);
  painter.fillPath(path, BackgroundColor());
  painter.setPen(QPen(QColor(255, 255, 255, 51), 1.0));
  painter.drawPath(path);
}

bool CRDialogBase::performKeyEquivalent(QKeyEvent* event) { return _nextResponder && _nextResponder(event); }

void CRDialogBase::keyPressEvent(QKeyEvent* event) {
  if (performKeyEquivalent(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
