/*
 * Moves between watching for idleness and counting down, and ends the game when the countdown runs
 * out. detectUserInputIdleTime leads from the watch to the countdown, onUserInput leads back, and
 * idleCountdownTick leads to quitGame. The screen lock watch runs beside this and only suspends
 * and resumes the game. Every effect goes through Environment, whose members may each be empty and
 * are tested before use. The shared alive_ flag keeps input, toast and lock callbacks from
 * entering a destroyed controller.
 */
#include "Logic/Idle/GameIdleController.h"

#include "CRLog.h"
#include "CRUserNotification.h"
#include "Logic/Idle/CRScreenLockMonitor.h"

#include <QCoreApplication>

namespace {

QString IdleLocalized(const char* english) { return QCoreApplication::translate("GameIdle", english); }

}  // namespace

GameIdleController::GameIdleController(Environment environment) : environment_(std::move(environment)) {}

// The flag goes down first, so a toast handler that fires during the removal, or later, does
// nothing. Timer ticks need no such flag: the controller owns the handles, and destroying one
// stops its timer.
GameIdleController::~GameIdleController() {
  *alive_ = false;
  // The toast's handler holds this controller weakly: it must not outlive it open.
  if (_inputIdleNotification && environment_.removeDeliver) environment_.removeDeliver(_inputIdleNotification);
}

void GameIdleController::startUserInputIdleDetection() {
  // Stopping first makes a second start replace the timer and begin a new full interval, instead
  // of leaving the old one partly run.
  stopUserInputIdleDetection();
  if (environment_.startIdleMonitor) environment_.startIdleMonitor();
  if (environment_.timers) {
    _inputIdleDetectTimer =
        environment_.timers->startRepeating(kCheckInterval, [this] { detectUserInputIdleTime(); });
  }
}

void GameIdleController::stopUserInputIdleDetection() {
  if (environment_.stopIdleMonitor) environment_.stopIdleMonitor();
  _inputIdleDetectTimer.reset();
}

void GameIdleController::detectUserInputIdleTime() {
  CR_LOG_CONSOLE(CRLog::kDebg, "on detect user input idle time");
  const double idle = environment_.idleSeconds ? environment_.idleSeconds() : 0.0;
  // Idle time is sampled once a minute, so the countdown may begin late: 1139 s at one check
  // passes, and the next check sees about 1199 s.
  if (idle < kIdleLimit) return;
  CR_LOG_INFO("input idle exceeded the limit");
  // This destroys the timer whose tick is running, so a timer source must allow its handle to go
  // during its own tick. The watch has to stop here, or later checks would start the countdown
  // anew.
  stopUserInputIdleDetection();
  showInputIdleCountdown();
  startWaitingForUserInput();
}

void GameIdleController::showInputIdleCountdown() {
  // Clears what an earlier countdown left and puts the seconds back to 30, which the overlay is
  // shown below.
  hideInputIdleCountdown();
  if (view_ != nullptr) {
    // The overlay is told the limit in minutes: 1140 / 60 = 19.
    view_->startInputIdleCountdownTips(static_cast<int32_t>(kIdleLimit / 60));
    view_->updateInputIdleCountdown(_inputIdleCountdownSeconds);
  }
  // Without the overlay's countdown the toast is the only warning a player
  // gets before the game ends, key window or not.
  if (view_ == nullptr || (environment_.isWindowKey && !environment_.isWindowKey())) {
    createIdleNotification();
    if (environment_.deliver) environment_.deliver(_inputIdleNotification);
  }
  if (environment_.timers) {
    _inputIdleCountdownTimer = environment_.timers->startRepeating(1.0, [this] { idleCountdownTick(); });
  }
}

void GameIdleController::updateIdleCountdown() {
  if (view_ != nullptr) view_->updateInputIdleCountdown(_inputIdleCountdownSeconds);
}

// Also called when no countdown runs, so each step must tolerate having nothing to undo. The toast
// is withdrawn but its object is kept for the next countdown.
void GameIdleController::hideInputIdleCountdown() {
  _inputIdleCountdownTimer.reset();
  if (view_ != nullptr) view_->cancelInputIdleCountdown();
  if (_inputIdleNotification && environment_.removeDeliver) environment_.removeDeliver(_inputIdleNotification);
  _inputIdleCountdownSeconds = kCountdownSeconds;
}

void GameIdleController::idleCountdownTick() {
  // The old value decides and the lowered one is shown: the first tick reads 30 and shows 29, the
  // thirtieth reads 1 and shows 0, and the thirty-first reads 0 and quits.
  const int32_t seconds = _inputIdleCountdownSeconds--;
  if (seconds > 0) {
    updateIdleCountdown();
    return;
  }
  hideInputIdleCountdown();
  // Nobody came back: the remote machine is given up.
  _inputIdleMonitor.reset();
  // The reason is set before the quit, so that it is in place when quitting begins.
  if (environment_.setExitReason) environment_.setExitReason(kIdleExitReason);
  if (environment_.quitGame) environment_.quitGame();
}

void GameIdleController::startWaitingForUserInput() {
  _inputIdleMonitor.reset();
  if (!environment_.watchUserInput) return;
  // Held weakly, so that the callback does not keep the flag alive: once the controller is gone,
  // the lock fails or the flag reads false.
  std::weak_ptr<bool> alive = alive_;
  _inputIdleMonitor = environment_.watchUserInput([this, alive] {
    auto still = alive.lock();
    if (still && *still) onUserInput();
  });
}

// The way back from countdown to watch, for real input and for the toast's answer alike. Dropping
// the input watch first makes it one-shot, so further input does not restart the detection again
// and again. The watch may be destroyed here from within its own callback.
void GameIdleController::onUserInput() {
  CR_LOG_CONSOLE(CRLog::kDebg, "user input coming, clear tips and notification");
  _inputIdleMonitor.reset();
  hideInputIdleCountdown();
  startUserInputIdleDetection();
}

QString GameIdleController::IdleNotificationSubtitle(int32_t seconds) {
  const QString secondsText = IdleLocalized("%d seconds").replace(QStringLiteral("%d"), QString::number(seconds));
  const QString format = IdleLocalized("Please go back to the game within %@, or the game will exit.");
  // The translated text is split at its placeholder so that each piece can be escaped by itself
  // while the coloured span stays markup. A translation without "%@" is shown whole, with no
  // seconds.
  const qsizetype at = format.indexOf(QStringLiteral("%@"));
  const QString before = at < 0 ? format : format.left(at);
  const QString after = at < 0 ? QString() : format.mid(at + 2);
  return QStringLiteral("<span style=\"font-size:12pt; color:#afafaf;\">") + before.toHtmlEscaped() +
         (at < 0 ? QString()
                 : QStringLiteral("<span style=\"color:#00fdff;\">") + secondsText.toHtmlEscaped() +
                       QStringLiteral("</span>")) +
         after.toHtmlEscaped() + QStringLiteral("</span>");
}

void GameIdleController::createIdleNotification() {
  // Made once and delivered again for later countdowns. Its text names the full 30 seconds and is
  // not updated while they run down.
  if (_inputIdleNotification) return;
  auto notification = std::make_shared<CRUserNotification>();
  notification->title = IdleLocalized("Game no action for long time");
  notification->hasActionButton = true;
  notification->keepTime = 0;
  notification->actionButtonTitle = IdleLocalized("Close");
  notification->otherButtonTitle = IdleLocalized("Back");
  const QString secondsText =
      IdleLocalized("%d seconds").replace(QStringLiteral("%d"), QString::number(kCountdownSeconds));
  notification->subtitle =
      IdleLocalized("Please go back to the game within %@, or the game will exit.").replace("%@", secondsText);
  notification->subAttributedTitle = IdleNotificationSubtitle(kCountdownSeconds);
  std::weak_ptr<bool> alive = alive_;
  notification->actionHandler = [this, alive](int code) {
    auto still = alive.lock();
    if (still && *still) onNotificationAction(code);
  };
  _inputIdleNotification = std::move(notification);
}

void GameIdleController::onNotificationAction(int code) {
  if (code != 0 && code != 2) return;  // "Close": the countdown goes on
  // The player is back: the countdown ends and, so that a player who
  // leaves again is still noticed, the next watch begins.
  if (environment_.bringWindowToFront) environment_.bringWindowToFront();
  onUserInput();
}

void GameIdleController::controlScreenLockMonitor(bool on) {
  if (!on) {
    // Destroying the monitor also ends its bus subscriptions.
    screenLock_.reset();
    return;
  }
  if (screenLock_ || !environment_.screenLockMonitor) return;
  std::weak_ptr<bool> alive = alive_;
  screenLock_ = environment_.screenLockMonitor(
      [this, alive] {
        auto still = alive.lock();
        if (still && *still) screenLocked();
      },
      [this, alive] {
        auto still = alive.lock();
        if (still && *still) screenUnlocked();
      });
}

// The idle watch is not paused here, so a countdown can still begin while the screen is locked.
// The monitor reports changes only, so suspend and resume alternate for as long as one monitor
// lives.
void GameIdleController::screenLocked() {
  CR_LOG_INFO("Screen is locked!");
  if (environment_.suspendGame) environment_.suspendGame();
}

void GameIdleController::screenUnlocked() {
  CR_LOG_INFO("Screen is unlocked!");
  if (environment_.resumeGame) environment_.resumeGame();
}
