/*
 * Shows one notification as a small frameless toast that slides into its place at the right of the
 * screen. Clicks and the keep timer all end in closeWithCode, which closes the window and then
 * tells the notification's action handler how it ended. closeEvent is the common end of every
 * close: it stops the timer, marks the notification as not visible and informs the owner's handler
 * once. The sound player is shared by all toasts under a mutex.
 */
#include "CRUserNotificationController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <mutex>

#include "CRUserNotification.h"
#include "ui_CRUserNotificationController.h"

namespace {

// The subtitle-less title's place: 28 above the toast's bottom edge.
constexpr int kLoneTitleBottom = 28;

std::mutex g_sound_mutex;
CRUserNotificationController::SoundPlayer g_sound_player;

void PlaySound(const std::string& path) {
  CRUserNotificationController::SoundPlayer player;
  {
    // The player is copied under the lock and called outside it, so a slow player blocks no one
    // and one that calls setSoundPlayer does not deadlock.
    std::lock_guard<std::mutex> lock(g_sound_mutex);
    player = g_sound_player;
  }
  if (player) {
    player(path);
    return;
  }
  // Linux has no player for the system's sound files among our libraries;
  // the display's bell stands for the sound when the file is there.
  if (QFile::exists(QString::fromStdString(path))) QApplication::beep();
}

}  // namespace

const char* const CRUserNotificationController::kSoundPath =
    "/System/Library/Components/CoreAudio.component/Contents/SharedSupport/SystemSounds/system/burn complete.aif";

CRUserNotificationController::CRUserNotificationController(std::shared_ptr<CRUserNotification> notification)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      _ui(std::make_unique<Ui::CRUserNotificationController>()),
      _notification(std::move(notification)) {
  // This must come first: it creates the buttons connected below and sets the size that the
  // background button copies.
  _ui->setupUi(this);
  _background.load(":/CRUi/notification.png");
  // Qt deletes the toast after it closes, so it must be created with new and not used by its owner
  // after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(_notification ? _notification->title : QString());

  // A transparent button over the whole content takes clicks on the body;
  // the button row is raised above it when it shows.
  _backgroundButton = new QPushButton(this);
  _backgroundButton->setObjectName("backgroundButton");
  _backgroundButton->setFlat(true);
  _backgroundButton->setFocusPolicy(Qt::NoFocus);
  _backgroundButton->setStyleSheet("QPushButton { background: transparent; border: none; }");
  _backgroundButton->setGeometry(rect());
  _backgroundButton->raise();
  connect(_backgroundButton, &QPushButton::clicked, this, [this] { notificationAction(); });
  connect(_ui->actionButton, &QPushButton::clicked, this, [this] { buttonAction(); });
  connect(_ui->otherActionButton, &QPushButton::clicked, this, [this] { otherButtonAction(); });

  // A keep time of zero or less leaves the toast open until something closes it. Otherwise 2.5
  // seconds gives 2500 ms, counted from construction; displaying the toast again does not restart
  // it.
  if (_notification && _notification->keepTime > 0) {
    _keepTimer = new QTimer(this);
    _keepTimer->setSingleShot(true);
    _keepTimer->setInterval(static_cast<int>(_notification->keepTime * 1000.0));
    connect(_keepTimer, &QTimer::timeout, this, [this] { closeWithCode(3); });
    _keepTimer->start();
  }
}

// Defined here because unique_ptr needs the complete Ui class to destroy it, and this file
// includes that class.
CRUserNotificationController::~CRUserNotificationController() = default;

QLabel* CRUserNotificationController::titleField() const { return _ui->titleField; }
QLabel* CRUserNotificationController::subTitleField() const { return _ui->subTitleField; }
QPushButton* CRUserNotificationController::actionButton() const { return _ui->actionButton; }
QPushButton* CRUserNotificationController::otherActionButton() const { return _ui->otherActionButton; }
QWidget* CRUserNotificationController::buttonView() const { return _ui->buttonView; }
bool CRUserNotificationController::keepTimerActive() const { return _keepTimer != nullptr && _keepTimer->isActive(); }

// Index 0 lies kTopSpacing below the top of the available area, and each further index lies one
// toast height plus kStackSpacing lower. With toasts 60 high, index 2 is 120 plus two gaps below
// index 0.
QRect CRUserNotificationController::RestingFrame(const QRect& available, const QSize& size, int64_t index) {
  const int x = available.x() + available.width() - size.width() - static_cast<int>(kRightSpacing);
  const int64_t y = available.y() + kTopSpacing + index * (size.height() + kStackSpacing);
  return QRect(x, static_cast<int>(y), size.width(), size.height());
}

// Returns the former player so that a caller can put it back. An empty player brings back the
// bell.
CRUserNotificationController::SoundPlayer CRUserNotificationController::setSoundPlayer(SoundPlayer player) {
  std::lock_guard<std::mutex> lock(g_sound_mutex);
  SoundPlayer previous = std::move(g_sound_player);
  g_sound_player = std::move(player);
  return previous;
}

void CRUserNotificationController::displayNotification() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen a fixed area stands in, so the geometry can still be worked out.
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  const QRect rest = RestingFrame(available, size(), _index);
  _notificationWidth = rest.width();
  _notificationHeight = rest.height();
  _notificationX = rest.x();
  _notificationY = rest.y();

  updateDisplay();
  // Shifted by the right spacing, the toast starts flush with the right edge of the available area
  // and slides left from there.
  const QRect start = rest.translated(static_cast<int>(kRightSpacing), 0);
  setGeometry(start);
  show();
  raise();
  activateWindow();
  auto* slide = new QPropertyAnimation(this, "geometry", this);
  slide->setDuration(kSlideMilliseconds);
  slide->setStartValue(start);
  slide->setEndValue(rest);
  // The animation frees itself when done, so repeated displays do not pile up animations under
  // this widget.
  slide->start(QAbstractAnimation::DeleteWhenStopped);

  PlaySound(kSoundPath);
  if (_notification) _notification->visible = true;
}

void CRUserNotificationController::updateDisplay() {
  if (!_notification) return;
  _ui->titleField->setText(_notification->title);
  // Rich text wins over the plain subtitle. The format is set each time because the label may
  // still have the other one from an earlier display.
  if (!_notification->subAttributedTitle.isEmpty()) {
    _ui->subTitleField->setTextFormat(Qt::RichText);
    _ui->subTitleField->setText(_notification->subAttributedTitle);
  } else {
    _ui->subTitleField->setTextFormat(Qt::PlainText);
    _ui->subTitleField->setText(_notification->subtitle);
  }
  if (_ui->subTitleField->text().isEmpty()) {
    _ui->subTitleField->hide();
    // Without a subtitle the title moves down: in a toast 80 high, a title 20 high gets y = 80 -
    // 28 - 20 = 32.
    _ui->titleField->move(_ui->titleField->x(), height() - kLoneTitleBottom - _ui->titleField->height());
  } else {
    _ui->subTitleField->show();
  }
  if (_notification->hasActionButton) {
    _ui->buttonView->move(width() - _ui->buttonView->width(), 0);
    _ui->actionButton->setText(_notification->actionButtonTitle);
    _ui->otherActionButton->setText(_notification->otherButtonTitle);
    updateButtonTitleColor(_ui->actionButton, Qt::white);
    updateButtonTitleColor(_ui->otherActionButton, Qt::white);
    _ui->buttonView->show();
    // The background button covers the whole toast and would take these clicks if the row stayed
    // beneath it.
    _ui->buttonView->raise();
  } else {
    _ui->buttonView->hide();
  }
}

void CRUserNotificationController::updateButtonTitleColor(QPushButton* button, const QColor& color) {
  if (button == nullptr) return;
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, color);
  button->setPalette(palette);
  // This replaces any style sheet the button had, so other styling set on the button itself is
  // lost here.
  button->setStyleSheet(QString("color: %1;").arg(color.name()));
}

void CRUserNotificationController::notificationAction() { closeWithCode(0); }
void CRUserNotificationController::buttonAction() { closeWithCode(1); }
void CRUserNotificationController::otherButtonAction() { closeWithCode(2); }

// The codes are 0 for the body, 1 for the action button, 2 for the other button and 3 for the keep
// time running out. A close() made from elsewhere, as the center does, skips this method and so
// does not reach the action handler.
void CRUserNotificationController::closeWithCode(int code) {
  // _closed is set in closeEvent, so a second click or a late timeout reports nothing.
  if (_closed) return;
  // The handler may outlive this window (it deletes itself once closed).
  const std::shared_ptr<CRUserNotification> notification = _notification;
  close();
  if (notification && notification->actionHandler) notification->actionHandler(code);
}

void CRUserNotificationController::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (_closed) return;
  _closed = true;
  // A closed toast never fires its keep time later.
  if (_keepTimer != nullptr) _keepTimer->stop();
  if (_notification) _notification->visible = false;
  // The handler is taken out of the member before the call, so it runs at most once even if it
  // closes the toast again. The toast is still alive here, since Qt deletes it only after this
  // event.
  Handler handler = std::move(_handler);
  _handler = nullptr;
  if (handler) handler(this);
}

void CRUserNotificationController::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawPixmap(rect(), _background);
}
