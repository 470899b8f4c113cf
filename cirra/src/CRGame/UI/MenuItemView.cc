#include "UI/MenuItemView.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

#include "ColorHex.h"

MenuItemView::MenuItemView(const QRectF& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  setObjectName("MenuItemView");
  // The game window's controller hands the overlay its mouse events; the
  // rows do their own hit testing.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenuItemView::setHighlightStyle(bool highlight) {
  if (highlight == _flagsHight) return;
  _flagsHight = highlight;
  update();
}

void MenuItemView::setTitle(const QString& title) {
  title_ = title;
  update();
}

void MenuItemView::setDetail(const QString& detail) {
  detail_ = detail;
  update();
}

void MenuItemView::setIcon(const QImage& icon) {
  icon_ = icon;
  update();
}

void MenuItemView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Laid out at the natural size, drawn at the size the menu's scale gives.
  const double naturalWidth = frame_.width(), naturalHeight = frame_.height();
  if (naturalWidth <= 0 || naturalHeight <= 0) return;
  painter.scale(width() / naturalWidth, height() / naturalHeight);
  if (_flagsHight) {
    painter.fillRect(QRectF(1, 1, naturalWidth - 2, naturalHeight - 2),
                     ColorHex::colorWithHexAlpha(kHighlightColour, 1.0));
  }
  // Bottom-left offsets of the fields, turned to top-left ones.
  if (!icon_.isNull()) {
    painter.drawImage(QRectF(kIconX, naturalHeight - kIconY - kIconSide, kIconSide, kIconSide), icon_);
  }
  QFont font = painter.font();
  font.setPixelSize(kFontPixelSize);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRectF detailRect(naturalWidth - kDetailRightInset - kDetailWidth, 0, kDetailWidth, naturalHeight);
  painter.drawText(detailRect, Qt::AlignRight | Qt::AlignVCenter, detail_);
  // The two fields overlap; a long title gives way to the detail's text
  // rather than running into it.
  const QFontMetricsF metrics(font);
  const double detailLeft =
      detail_.isEmpty() ? detailRect.right() : detailRect.right() - metrics.horizontalAdvance(detail_);
  const double titleWidth = std::max(0.0, std::min(kTitleWidth, detailLeft - kTitleGap - kTitleX));
  const QRectF titleRect(kTitleX, 0, titleWidth, naturalHeight);
  painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(title_, Qt::ElideRight, titleWidth));
}
