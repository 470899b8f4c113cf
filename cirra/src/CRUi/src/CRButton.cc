/*
 * A push button that paints itself: a background image or a dark rounded face, then the centred
 * title. The setters store a value and ask for a repaint, and the title colour travels through the
 * palette.
 */
#include "CRButton.h"

#include <QPainter>
#include <QPainterPath>

CRButton::CRButton(QWidget* parent) : QPushButton(parent) { setupButton(); }

CRButton::CRButton(const QString& title, QWidget* parent) : QPushButton(title, parent) { setupButton(); }

void CRButton::setupButton() {
  _titleColor = Qt::white;
  _cursor.reset();
  // Keys belong to the dialog (Return is OK, Escape is Cancel), never to
  // whichever button happens to hold the focus.
  setFocusPolicy(Qt::NoFocus);
  setAutoDefault(false);
  setDefault(false);
  updateTitltColor();
}

void CRButton::setTitleColor(const QColor& color) {
  _titleColor = color;
  updateTitltColor();
}

void CRButton::setTitle(const QString& title) {
  setText(title);
  updateTitltColor();
}

void CRButton::updateTitltColor() {
  // An invalid colour leaves the palette as it was.
  if (!_titleColor.isValid()) return;
  QPalette p = palette();
  p.setColor(QPalette::ButtonText, _titleColor);
  p.setColor(QPalette::WindowText, _titleColor);
  setPalette(p);
  update();
}

// Without a value, the button goes back to its parent's cursor.
void CRButton::setCursor(const std::optional<QCursor>& cursor) {
  _cursor = cursor;
  if (_cursor) {
    QWidget::setCursor(*_cursor);
  } else {
    unsetCursor();
  }
}

void CRButton::setBackgroundImage(const QImage& image) {
  _backgroundImage = image;
  update();
}

void CRButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel: a 100 x 30 button gets a 99 x 29 face.
  const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // An image wins even on a flat button; a flat one without an image shows its title only.
  if (!_backgroundImage.isNull()) {
    painter.drawImage(rect(), _backgroundImage);
  } else if (!isFlat()) {
    QPainterPath path;
    path.addRoundedRect(face, 4.0, 4.0);
    painter.fillPath(path, isDown() ? QColor(0x50, 0x50, 0x50) : QColor(0x3A, 0x3A, 0x3A));
  }
  // Set after the face is drawn, so pressing fades the title only.
  if (isDown()) painter.setOpacity(0.8);
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}
