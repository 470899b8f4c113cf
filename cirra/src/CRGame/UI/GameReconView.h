#pragma once

// Covers the game while the stream reconnects, with a running progress
// bar, and confirms a reconnection for two seconds before it hides. A new
// reconnecting phase, or a second confirmation, replaces the pending hide:
// at most one hide timer exists. Main thread.

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

class GameReconView : public QWidget {
 public:
  static constexpr int kDoneShownMs = 2000;

  explicit GameReconView(QWidget* parent = nullptr);
  ~GameReconView() override;

  void showReconnecting();
  void showReconnectDone();
  // The hide timer's end.
  void onTick();

  // The pending hide, or none.
  QTimer* hideTimer() const { return _hideTimer; }
  QWidget* progressBar() const;
  QLabel* descriptionText() const { return _descriptionText; }
  // "ReconnectingBackground" or "ReconnectedBackground".
  QString backgroundImage() const { return _backgroundImage; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void stopHideTimer();
  void setBackground(const QString& name);
  void centrePanel();

  QTimer* _hideTimer = nullptr;
  QString _backgroundImage;
  QWidget* _panel;
  QProgressBar* _progressBar;
  QLabel* _descriptionText;
};
