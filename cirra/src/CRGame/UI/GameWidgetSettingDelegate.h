#pragma once

// What the user chose in the overlay's setting menu, told to the game
// window's controller. Main thread.

class CRConfiguration;

class GameWidgetSettingDelegate {
 public:
  virtual ~GameWidgetSettingDelegate() = default;
  // "Exit Game".
  virtual void quitGameByWidget() = 0;
  // The screen settings were confirmed; the configuration holds them.
  virtual void changeSettingModel(CRConfiguration& configuration) = 0;
  // The window mode chosen, already stored as the configuration's
  // isFullScreen.
  virtual void changeWindowModel(bool fullScreen) = 0;
  // "Unlock Mouse".
  virtual void unLockSystemMouse() = 0;
};
