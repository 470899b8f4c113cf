// GameWindowController's side of the overlay's setting menu: leaving the
// game, the window mode, the mouse, and the screen settings applied to the
// stream. Main thread.

#include <algorithm>

#include "CRConfiguration.h"
#include "UI/GameCursorView.h"
#include "UI/GameWindowController.h"

void GameWindowController::quitGameByWidget() { onQuitGameShortcutKey(); }

void GameWindowController::unLockSystemMouse() { setActivateMouseWindow(false); }

void GameWindowController::changeWindowModel(bool fullScreen) {
  if (GameCursorView* cursor = cursorView()) cursor->switchToSystemCursor();
  _fullScreenMode = fullScreen;
  if (fullScreen) {
    showAsFullScreenMode();
  } else {
    showAsWindowMode();
  }
}

void GameWindowController::changeSettingModel(CRConfiguration& configuration) {
  std::shared_ptr<CirraSDKInterface> instance = sdk();
  if (!instance) return;
  const auto [width, height] = configuration.frameSize();
  const auto wholeWidth = static_cast<int32_t>(width);
  const auto wholeHeight = static_cast<int32_t>(height);
  if (width > 0 && height > 0) instance->setConfigResolution(wholeWidth, wholeHeight);
  const int64_t fps = configuration.fps();
  if (fps > 0) instance->setConfigFps(static_cast<int32_t>(fps));
  instance->setEnableGameAdaptive(configuration.autoGameAdaptive());
  // Always: with the adaptive mode on and nothing chosen, zeros.
  instance->sendSwitchGameVideo(width > 0 && height > 0 ? wholeWidth : 0, width > 0 && height > 0 ? wholeHeight : 0,
                                static_cast<int32_t>(std::max<int64_t>(fps, 0)));
}
