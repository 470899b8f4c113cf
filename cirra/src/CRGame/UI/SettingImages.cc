/*
 * Paints the button and row pictures with QPainter each time they are asked for; nothing is
 * cached. SettingImageNamed maps the four button names to two flags, glyph and hover, and hands
 * any other name to IconImage. Both painting functions start on a cleared square of fixed side, 40
 * or 20 pixels, with y growing downward.
 */
#include "UI/SettingImages.h"

#include <QPainter>
#include <QPainterPath>

#include <tuple>

namespace crgame {
namespace {

QImage TransparentImage(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it is cleared before painting.
  image.fill(Qt::transparent);
  return image;
}

// A dark disc with a white glyph: three bars (the menu is closed) or a
// cross (it is open); the hover variant is lighter.
QImage ButtonImage(bool closeGlyph, bool hover) {
  QImage image = TransparentImage(kSettingButtonImageSide);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = kSettingButtonImageSide;
  painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
  painter.setBrush(hover ? QColor(70, 70, 70, 235) : QColor(30, 30, 30, 215));
  // The half-pixel inset keeps the 1 pixel outline inside the image: a stroke centred on 0.5
  // covers 0 to 1.
  painter.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
  painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
  if (closeGlyph) {
    painter.drawLine(QPointF(14, 14), QPointF(26, 26));
    painter.drawLine(QPointF(26, 14), QPointF(14, 26));
  } else {
    for (double y : {14.0, 20.0, 26.0}) painter.drawLine(QPointF(13, y), QPointF(27, y));
  }
  return image;
}

QImage IconImage(const QString& name) {
  QImage image = TransparentImage(kMenuIconSide);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 1.5));
  painter.setBrush(Qt::NoBrush);
  // Names are compared exactly; this one is spelled with hyphens, the others with underscores.
  if (name == "icon-screen-setting") {
    painter.drawRoundedRect(QRectF(2, 3, 16, 11), 1.5, 1.5);
    painter.drawLine(QPointF(7, 17), QPointF(13, 17));
    painter.drawLine(QPointF(6, 8.5), QPointF(14, 8.5));
  } else if (name == "icon_screen") {
    // Each entry is a corner and the directions inward from it: (17, 3, -1, 1) draws to (12, 3)
    // and to (17, 8).
    for (const auto& [x, y, dx, dy] : {std::tuple{3, 3, 1, 1}, {17, 3, -1, 1}, {3, 17, 1, -1}, {17, 17, -1, -1}}) {
      painter.drawLine(QPointF(x, y), QPointF(x + 5 * dx, y));
      painter.drawLine(QPointF(x, y), QPointF(x, y + 5 * dy));
    }
  } else if (name == "unlock_mouse") {
    QPainterPath arrow;
    arrow.moveTo(5, 2);
    arrow.lineTo(5, 17);
    arrow.lineTo(9, 13);
    arrow.lineTo(12, 18);
    arrow.lineTo(14, 17);
    arrow.lineTo(11, 12);
    arrow.lineTo(16, 12);
    arrow.closeSubpath();
    painter.drawPath(arrow);
  } else if (name == "icon_feedback") {
    painter.drawRoundedRect(QRectF(2, 3, 16, 11), 2, 2);
    painter.drawLine(QPointF(6, 14), QPointF(5, 18));
    painter.drawLine(QPointF(5, 18), QPointF(10, 14));
  } else if (name == "icon_quit") {
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. From 120
    // degrees over 300 the arc ends at 60, leaving a gap at the top for the line.
    painter.drawArc(QRectF(3, 4, 14, 14), 120 * 16, 300 * 16);
    painter.drawLine(QPointF(10, 2), QPointF(10, 10));
  } else {
    return QImage();
  }
  return image;
}

}  // namespace

QImage SettingImageNamed(const QString& name) {
  if (name == "btn_setting_normal") return ButtonImage(false, false);
  if (name == "btn_setting_hover") return ButtonImage(false, true);
  if (name == "btn_closed_normal") return ButtonImage(true, false);
  if (name == "btn_closed_hover") return ButtonImage(true, true);
  return IconImage(name);
}

}  // namespace crgame
