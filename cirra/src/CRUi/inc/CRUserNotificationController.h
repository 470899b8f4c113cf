#pragma once

// One toast window: a frameless, stay-on-top window at the top right of the
// primary screen's available area, the `index`-th from the top, sliding in
// from the right. Clicking its body or a button closes it, then tells the
// notification's handler; an optional keep time closes it with code 3.
// Closing it any way (click, keep time, the center) marks the notification
// not visible, stops the keep time and calls the close handler once; the
// window then deletes itself. Main thread only.

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CRUserNotification;
class QLabel;
class QPushButton;
class QTimer;
namespace Ui {
class CRUserNotificationController;
}

class CRUserNotificationController : public QWidget {
 public:
  using Handler = std::function<void(CRUserNotificationController*)>;
  // Plays a sound file; the default rings the display's bell when the file
  // exists. Tests replace it to see what would play.
  using SoundPlayer = std::function<void(const std::string& path)>;

  static constexpr double kRightSpacing = 20.0;
  static constexpr int kTopSpacing = 24;
  static constexpr int kStackSpacing = 10;
  static constexpr int kSlideMilliseconds = 200;
  static const char* const kSoundPath;

  explicit CRUserNotificationController(std::shared_ptr<CRUserNotification> notification);
  ~CRUserNotificationController() override;

  // Shows the toast at its index (again, when it shows already).
  void displayNotification();
  // Texts and buttons from the notification.
  void updateDisplay();
  static void updateButtonTitleColor(QPushButton* button, const QColor& color);

  // The targets of the body, the action button and the other button.
  void notificationAction();
  void buttonAction();
  void otherButtonAction();

  const Handler& handler() const { return _handler; }
  void setHandler(Handler handler) { _handler = std::move(handler); }
  int64_t index() const { return _index; }
  void setIndex(int64_t index) { _index = index; }
  const std::shared_ptr<CRUserNotification>& notification() const { return _notification; }

  QLabel* titleField() const;
  QLabel* subTitleField() const;
  QPushButton* actionButton() const;
  QPushButton* otherActionButton() const;
  QWidget* buttonView() const;
  QPushButton* backgroundButton() const { return _backgroundButton; }
  bool keepTimerActive() const;

  double notificationX() const { return _notificationX; }
  double notificationY() const { return _notificationY; }
  double notificationWidth() const { return _notificationWidth; }
  double notificationHeight() const { return _notificationHeight; }
  double notificationRightSpacing() const { return _notificationRightSpacing; }

  // Where the toast at `index` rests (y grows downwards): its right edge 20
  // from the area's right edge, 24 below the area's top, 10 between toasts.
  static QRect RestingFrame(const QRect& available, const QSize& size, int64_t index);

  static SoundPlayer setSoundPlayer(SoundPlayer player);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void closeWithCode(int code);

  std::unique_ptr<Ui::CRUserNotificationController> _ui;
  std::shared_ptr<CRUserNotification> _notification;
  Handler _handler;
  int64_t _index = 0;
  QPixmap _background;
  QPushButton* _backgroundButton = nullptr;
  QTimer* _keepTimer = nullptr;
  bool _closed = false;
  double _notificationX = 0;
  double _notificationY = 0;
  double _notificationWidth = 0;
  double _notificationHeight = 0;
  double _notificationRightSpacing = kRightSpacing;
};
