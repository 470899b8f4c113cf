/*
 * Draws a progress bar from two images: the back image over the whole widget, then the part of the
 * fill image that the progress value reveals. The setters repaint only on a change.
 */
#include "CRProgressBar.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

CRProgressBar::CRProgressBar(QWidget* parent) : QWidget(parent) { setUp(); }

void CRProgressBar::setUp() {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  _progressValue = 0.0;
}

// Values past 1 uncover the fill from the left again. At width 200, 0.25 gives 0 to 50, 1.5 gives
// 100 to 200, and 2 gives an empty span, as NaN does.
CRProgressSpan CRProgressBar::RevealedSpan(double width, double value) {
  if (std::isnan(value) || !(width > 0.0)) return {};
  const double left = std::clamp((value - 1.0) * width, 0.0, width);
  const double right = std::clamp(value * width, 0.0, width);
  if (right <= left) return {};
  return {left, right};
}

void CRProgressBar::setBackImage(const QImage& image) {
  if (image == _backImage) return;
  _backImage = image;
  update();
}

void CRProgressBar::setFillImage(const QImage& image) {
  if (image == _fillImage) return;
  _fillImage = image;
  update();
}

void CRProgressBar::setProgressValue(double value) {
  const bool differs = value != _progressValue || std::isnan(value) || std::isnan(_progressValue);
  if (!differs) return;
  _progressValue = value;
  update();
}

void CRProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!_backImage.isNull()) painter.drawImage(rect(), _backImage);
  if (_fillImage.isNull()) return;
  const CRProgressSpan span = RevealedSpan(width(), _progressValue);
  if (span.right <= span.left) return;
  // Clipping, with the image still drawn over the full rectangle, reveals the fill instead of
  // squeezing it.
  painter.setClipRect(QRectF(span.left, 0.0, span.right - span.left, height()));
  painter.drawImage(rect(), _fillImage);
}
