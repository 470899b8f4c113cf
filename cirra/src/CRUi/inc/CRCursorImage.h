#pragma once

// A cursor picture with its hot spot (the point of the picture that is the
// pointer's position).

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QPointF>

class CRCursorImage {
 public:
  // No image, hot spot (0, 0).
  CRCursorImage() = default;
  // The image decoded from `data` (any format Qt reads; a null image when
  // the bytes are not one) and the hot spot.
  CRCursorImage(const QByteArray& data, const QPointF& hotspot);

  const QImage& image() const { return _image; }
  const QPointF& hotspot() const { return _hotspot; }
  // The cursor to set on a widget; the arrow when there is no image.
  QCursor cursor() const;

 private:
  QImage _image;
  QPointF _hotspot{0.0, 0.0};
};
