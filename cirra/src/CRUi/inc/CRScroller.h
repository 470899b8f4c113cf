#pragma once

// An overlay scroll bar: only the knob is drawn (no track), 15 pixels
// thick. It shows itself while it scrolls or the pointer is over it, and
// fades out 1.5 s after the last scroll or when the pointer leaves.

#include <QColor>
#include <QScrollBar>
#include <QTimer>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

class CRScroller : public QScrollBar {
 public:
  enum KnobStyle { kKnobStyleDefault = 0, kKnobStyleDark = 1, kKnobStyleLight = 2 };
  // The fades' times are the scroller's own: Qt's styles answer no timing
  // of a scroll bar's fades (QStyle::SH_ScrollBar_Transient says only
  // whether bars come and go), so nothing of the desktop replaces them.
  static constexpr int kFadeOutDelayMs = 1500;
  static constexpr int kFadeInMs = 100;
  static constexpr int kFadeOutMs = 300;

  explicit CRScroller(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

  static double scrollerWidthForControlSize() { return 15.0; }
  // Whether this kind of scroller draws as an overlay bar: true for
  // CRScroller itself only; a subclass may draw a track of its own and
  // answers false unless it says otherwise.
  virtual bool isCompatibleWithOverlayScrollers() const;

  // The light knob whatever is asked: it is drawn over dark content.
  void setKnobStyle(KnobStyle) { _knobStyle = kKnobStyleLight; }
  KnobStyle knobStyle() const { return _knobStyle; }

  // Stored only.
  void setBackgroundColor(const QColor& c) { _backgroundColor = c; }
  QColor backgroundColor() const { return _backgroundColor; }
  void setKnobColor(const QColor& c) { _knobColor = c; }
  QColor knobColor() const { return _knobColor; }

  // The scroll position, as the scrolled view sets it.
  void setFloatValue(double value);

  double alphaValue() const;
  bool fadeOutPending() const { return _fadeOutTimer.isActive(); }
  void fadeOut();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void setupScroller();
  void animateAlpha(double to, int duration_ms);
  void showNow();

  KnobStyle _knobStyle = kKnobStyleLight;
  QColor _backgroundColor;
  QColor _knobColor;
  QGraphicsOpacityEffect* _effect = nullptr;
  QPropertyAnimation* _animation = nullptr;
  QTimer _fadeOutTimer;
};
