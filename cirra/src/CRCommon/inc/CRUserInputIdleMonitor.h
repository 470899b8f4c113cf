#pragma once

// Keeps the time of the user's last input in this application so that the
// game window can measure idle time. Input events of the application's
// windows (only the target window's while one is given; it is held weakly,
// and once it is gone every window's count again) and game-controller
// input (the SDK's "GAME_CONTROLLER_VALUE_CHANGE" notification, observed
// while monitoring) both count. Times come from a monotonic clock: a step of the wall
// clock must not make a player look idle.
//
// startMonitor and stopMonitor run on the main (GUI) thread; the other
// operations may be called from any thread.

#include <memory>

class QWidget;

class CRUserInputIdleMonitor {
 public:
  static CRUserInputIdleMonitor& sharedInstance();

  // Replaces any earlier start: `window` (none: every window) becomes the
  // target, the SDK's game-controller notification is observed, and the
  // last input time is now.
  void startMonitor(QWidget* window);
  void stopMonitor();
  void resetIdleTime();
  // 0.0 while not monitoring; else seconds since the last input.
  double idleSeconds() const;
  // Notes an input now (and prints its time at DEBG, console and handler).
  void updateInputeEventTime();
  // Game-controller input reported by the cloud-gaming SDK, on any thread.
  void gameControllerEvent();
  // The monotonic time in seconds of the last input (0 before the first start).
  double lastInputEventTime() const;

  // Whether an event of this type (a QEvent::Type) is the user's own
  // input; window-system events such as focus, leave or paint are not.
  static bool IsUserInputEvent(int eventType);

  ~CRUserInputIdleMonitor();

 private:
  CRUserInputIdleMonitor();
  struct Pimpl;
  std::unique_ptr<Pimpl> pimpl_;
};
