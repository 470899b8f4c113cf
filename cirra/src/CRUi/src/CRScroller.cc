/*
 * Draws a scroll bar as a bare pill-shaped knob that fades in on scrolling or hovering and out
 * again afterwards. All fades run through one animation on one opacity effect, and a single-shot
 * timer starts the fade-out after the last scroll. The bar is made transparent, not hidden, so it
 * still gets the mouse events that bring it back.
 */
#include "CRScroller.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QStyleOptionSlider>

#include <cmath>
#include <typeinfo>

CRScroller::CRScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  setupScroller();
}

void CRScroller::setupScroller() {
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setKnobStyle(kKnobStyleLight);
  _effect = new QGraphicsOpacityEffect(this);
  _effect->setOpacity(1.0);
  setGraphicsEffect(_effect);
  _animation = new QPropertyAnimation(_effect, "opacity", this);
  _fadeOutTimer.setSingleShot(true);
  _fadeOutTimer.setInterval(kFadeOutDelayMs);
  QObject::connect(&_fadeOutTimer, &QTimer::timeout, this, [this] { fadeOut(); });
  QObject::connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
    animateAlpha(1.0, kFadeInMs);
    // Starting a running timer begins its delay again, so steady scrolling keeps the bar in view.
    _fadeOutTimer.start();
  });
}

// The exact type is compared, so a subclass answers false unless it overrides this.
bool CRScroller::isCompatibleWithOverlayScrollers() const { return typeid(*this) == typeid(CRScroller); }

void CRScroller::setFloatValue(double value) {
  const double span = static_cast<double>(maximum() - minimum());
  // Maps a fraction to the bar's range: with a range of 0 to 200, 0.25 sets 50. QScrollBar keeps
  // values outside the range within it.
  setValue(minimum() + static_cast<int>(std::lround(value * span)));
  // A position that does not move the bar still counts as scrolling.
  animateAlpha(1.0, kFadeInMs);
  _fadeOutTimer.start();
}

double CRScroller::alphaValue() const { return _effect->opacity(); }

void CRScroller::animateAlpha(double to, int duration_ms) {
  _animation->stop();
  _animation->setDuration(duration_ms);
  // Starting from the present opacity lets a new fade take over from a half-finished one without a
  // jump.
  _animation->setStartValue(_effect->opacity());
  _animation->setEndValue(to);
  _animation->start();
}

void CRScroller::showNow() {
  _animation->stop();
  _effect->setOpacity(1.0);
}

void CRScroller::fadeOut() { animateAlpha(0.0, kFadeOutMs); }

QSize CRScroller::sizeHint() const {
  QSize hint = QScrollBar::sizeHint();
  const int thickness = static_cast<int>(scrollerWidthForControlSize());
  if (orientation() == Qt::Vertical) {
    hint.setWidth(thickness);
  } else {
    hint.setHeight(thickness);
  }
  return hint;
}

void CRScroller::paintEvent(QPaintEvent*) {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  if (knob.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(knob).adjusted(3, 3, -3, -3);
  // Half the shorter side rounds the ends fully: a knob of 14 by 40 is inset to 8 by 34 and gets a
  // radius of 4.
  const double radius = std::min(r.width(), r.height()) / 2.0;
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  painter.fillPath(path, QColor(255, 255, 255, 128));
}

void CRScroller::enterEvent(QEnterEvent* event) {
  QScrollBar::enterEvent(event);
  animateAlpha(1.0, kFadeInMs);
  // Stops a countdown left by earlier scrolling, which would fade the bar under the pointer.
  _fadeOutTimer.stop();
}

void CRScroller::mouseMoveEvent(QMouseEvent* event) {
  QScrollBar::mouseMoveEvent(event);
  showNow();
}

void CRScroller::leaveEvent(QEvent* event) {
  QScrollBar::leaveEvent(event);
  fadeOut();
}
