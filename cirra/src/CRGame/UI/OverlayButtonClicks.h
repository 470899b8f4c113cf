#pragma once

// Makes a button clickable inside the game's overlay. The overlay lets the
// mouse through to the game's views (it is transparent to mouse events, and
// so are its children), so a button on it would never see a click. This
// watch sees the window's mouse events before any widget does: a left
// press on the visible, enabled button, and its release, are taken (the
// game never sees them) and the release clicks the button. Main thread.

#include <QObject>
#include <QPointer>

class QAbstractButton;

class OverlayButtonClicks : public QObject {
 public:
  // Watches for as long as both this object and the button live.
  explicit OverlayButtonClicks(QAbstractButton* button, QObject* parent = nullptr);
  ~OverlayButtonClicks() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QAbstractButton> button_;
  bool pressed_ = false;
};
