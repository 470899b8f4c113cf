#pragma once

// Ends a game that nobody plays, and suspends the game while the screen is
// locked. Once a minute the user's idle time in the game window is
// checked; after 1140 s without input a 30-second countdown runs in the
// overlay (and in a toast when the game window is not key), and when it
// runs out the program quits with exit reason 1000. Input in the game
// window, or the toast's body or "Back", ends the countdown and starts the
// next watch; "Close" only closes the toast.
//
// Main thread only: callers on other threads (the SDK's) hop to the main
// queue first. One check timer and one countdown timer at most.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "Logic/CRTimerSource.h"

class CRUserNotification;
class CRScreenLockMonitor;
class QWidget;

// The overlay's countdown.
class IInputIdleCountdownView {
 public:
  virtual ~IInputIdleCountdownView() = default;
  virtual void startInputIdleCountdownTips(int32_t minutes) = 0;
  virtual void updateInputIdleCountdown(int32_t seconds) = 0;
  virtual void cancelInputIdleCountdown() = 0;
};

// A watch on the user's input in the game window; it ends when destroyed.
class IUserInputWatch {
 public:
  virtual ~IUserInputWatch() = default;
};

class GameIdleController {
 public:
  struct Environment {
    std::shared_ptr<crgame::ITimerSource> timers;
    // The idle monitor on the game window.
    std::function<void()> startIdleMonitor;
    std::function<void()> stopIdleMonitor;
    std::function<double()> idleSeconds;
    std::function<bool()> isWindowKey;
    // Brings the game window to the front as key window, the application
    // active.
    std::function<void()> bringWindowToFront;
    std::function<void(const std::shared_ptr<CRUserNotification>&)> deliver;
    std::function<void(const std::shared_ptr<CRUserNotification>&)> removeDeliver;
    // Calls `onInput` on input in the game window until the watch goes.
    std::function<std::unique_ptr<IUserInputWatch>(std::function<void()> onInput)> watchUserInput;
    std::function<void(uint32_t reason)> setExitReason;
    std::function<void()> quitGame;
    std::function<void()> suspendGame;
    std::function<void()> resumeGame;
    // The screen lock's source (the desktop's bus); none: no lock watch.
    std::function<std::unique_ptr<CRScreenLockMonitor>(std::function<void()> locked, std::function<void()> unlocked)>
        screenLockMonitor;
  };

  static constexpr double kCheckInterval = 60.0;
  static constexpr double kIdleLimit = 1140.0;
  static constexpr int32_t kCountdownSeconds = 30;
  static constexpr uint32_t kIdleExitReason = 1000;

  // The real program's: the idle monitor, the toasts, the session and the
  // SDK, Qt's input events of `window`, D-Bus for the screen lock.
  static Environment ProgramEnvironment(QWidget* window);

  explicit GameIdleController(Environment environment);
  ~GameIdleController();
  GameIdleController(const GameIdleController&) = delete;
  GameIdleController& operator=(const GameIdleController&) = delete;

  void setCountdownView(IInputIdleCountdownView* view) { view_ = view; }

  void startUserInputIdleDetection();
  void stopUserInputIdleDetection();
  void detectUserInputIdleTime();
  void showInputIdleCountdown();
  void updateIdleCountdown();
  void hideInputIdleCountdown();
  void idleCountdownTick();
  void startWaitingForUserInput();
  void onUserInput();
  void createIdleNotification();
  // The toast's answer: 0 body, 1 "Close", 2 "Back".
  void onNotificationAction(int code);

  // On with the first frame, off when the window closes; a second "on"
  // keeps the one watch.
  void controlScreenLockMonitor(bool on);
  void screenLocked();
  void screenUnlocked();

  bool isWatching() const { return _inputIdleDetectTimer != nullptr; }
  bool isCountingDown() const { return _inputIdleCountdownTimer != nullptr; }
  bool isWaitingForUserInput() const { return _inputIdleMonitor != nullptr; }
  bool isScreenLockMonitored() const { return screenLock_ != nullptr; }
  int32_t countdownSeconds() const { return _inputIdleCountdownSeconds; }
  const std::shared_ptr<CRUserNotification>& notification() const { return _inputIdleNotification; }

  // The toast's sub-title as rich text: the seconds in cyan on grey.
  static QString IdleNotificationSubtitle(int32_t seconds);

 private:
  Environment environment_;
  IInputIdleCountdownView* view_ = nullptr;
  std::unique_ptr<crgame::IRepeatingTimer> _inputIdleDetectTimer;
  std::unique_ptr<crgame::IRepeatingTimer> _inputIdleCountdownTimer;
  int32_t _inputIdleCountdownSeconds = kCountdownSeconds;
  std::shared_ptr<CRUserNotification> _inputIdleNotification;
  std::unique_ptr<IUserInputWatch> _inputIdleMonitor;
  std::unique_ptr<CRScreenLockMonitor> screenLock_;
  // Blocks queued for the main thread check it: the controller may go first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
