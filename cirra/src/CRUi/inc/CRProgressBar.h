#pragma once

// A progress bar made of two images: the back image fills the bar, and the
// fill image is revealed from the left edge in proportion to the value
// (0.0 shows none of it, 1.0 all of it).
//
// The reveal is a mask one bar wide that slides with the value: it covers
// [(value - 1) * width, value * width], so values outside 0..1 keep that
// geometry (1.5 hides the left half) and a value that is not a number
// reveals nothing.

#include <QImage>
#include <QWidget>

struct CRProgressSpan {
  double left = 0.0;
  double right = 0.0;
  bool operator==(const CRProgressSpan&) const = default;
};

class CRProgressBar : public QWidget {
 public:
  explicit CRProgressBar(QWidget* parent = nullptr);

  void setBackImage(const QImage& image);
  const QImage& backImage() const { return _backImage; }
  void setFillImage(const QImage& image);
  const QImage& fillImage() const { return _fillImage; }
  void setProgressValue(double value);
  double progressValue() const { return _progressValue; }

  // The part of a bar `width` wide where the fill image shows; empty
  // (left == right) when none does.
  static CRProgressSpan RevealedSpan(double width, double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setUp();

  QImage _backImage;
  QImage _fillImage;
  double _progressValue = 0.0;
};
