#pragma once

// The desktop settings the game window changes while it plays (mouse
// acceleration, the fn-key mode, besides the system hot keys and the display
// mode, which CRUtils saves and restores itself): each is saved before its
// first change, and everything changed is put back at the end, whether the
// program quits or is asked to end by SIGTERM.
//
// Safe from any thread: the SIGTERM path restores from its own thread.

#include <mutex>
#include <optional>
#include <utility>

class GameSystemSettings {
 public:
  static GameSystemSettings& sharedInstance();

  // Saves the acceleration, then turns it off; when it cannot be read,
  // nothing is changed (it could not be put back).
  void disableMouseAcceleration();
  // Saves the fn-key mode before its first change, then sets it.
  void setEnableFNSwitch(bool enable);
  // The system hot keys as saved at the start, the display mode, and the
  // acceleration and fn-key mode when they were changed. Again after a
  // restore puts back the hot keys and display mode only.
  void restoreAll();

 private:
  GameSystemSettings() = default;

  std::mutex mutex_;
  std::optional<double> savedAcceleration_;
  std::optional<bool> savedFnMode_;
};
