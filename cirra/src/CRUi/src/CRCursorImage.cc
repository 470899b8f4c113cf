/*
 * Decodes image bytes once and builds a mouse cursor from them on request. Bytes that do not
 * decode give the arrow; a hotspot of (7.5, 3.2) becomes (8, 3).
 */
#include "CRCursorImage.h"

#include <QPixmap>

#include <cmath>

CRCursorImage::CRCursorImage(const QByteArray& data, const QPointF& hotspot)
    : _image(QImage::fromData(data)), _hotspot(hotspot) {}

QCursor CRCursorImage::cursor() const {
  if (_image.isNull()) return QCursor(Qt::ArrowCursor);
  return QCursor(QPixmap::fromImage(_image), static_cast<int>(std::lround(_hotspot.x())),
                 static_cast<int>(std::lround(_hotspot.y())));
}
