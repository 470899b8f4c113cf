/*
 * Paints the newest frame of the shared sink over the whole widget, from attaching in the
 * constructor to detaching in the destructor, and passes each new size to the handler.
 */
#include "UI/GameVideoView.h"

#include <QPainter>
#include <QResizeEvent>

#include "UI/GameVideoSink.h"

GameVideoView::GameVideoView(QWidget* parent) : QWidget(parent) {
  setObjectName("GameVideoView");
  // Every pixel is the video's: no background fill before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  GameVideoSink::sharedInstance().attach(this);
}

GameVideoView::~GameVideoView() { GameVideoSink::sharedInstance().detach(this); }

void GameVideoView::setFrameChangeHandler(std::function<void(int, int)> handler) {
  frameChangeHandler_ = std::move(handler);
}

void GameVideoView::paintEvent(QPaintEvent*) {
  // Taking the frame also lets the sink queue the next repaint. A null image means nothing new
  // came, and the kept one is drawn again.
  QImage newest = GameVideoSink::sharedInstance().takeNewestFrame(this);
  if (!newest.isNull()) shown_ = std::move(newest);
  QPainter painter(this);
  if (shown_.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  painter.drawImage(rect(), shown_);
  ++framesPainted_;
}

void GameVideoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (frameChangeHandler_) frameChangeHandler_(width(), height());
}
