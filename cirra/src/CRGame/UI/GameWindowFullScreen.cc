// GameWindowController's full screen: the window's state, the system hot
// keys, the fn-key mode and the display's best resolution on the way in,
// and all of them back on the way out. Main thread.

#include <QScreen>

#include <memory>
#include <utility>

#include "CRConfiguration.h"
#include "CRLog.h"
#include "CRUtils.h"
#include "UI/GameSystemSettings.h"
#include "UI/GameWindowController.h"
#include "display_modes.h"

bool GameWindowController::isCurrentFullScreenMode() const {
  return window_ && (window_->windowState() & Qt::WindowFullScreen) != 0;
}

void GameWindowController::showAsWindowMode() {
  if (isCurrentFullScreenMode()) toggleFullScreen();
}

void GameWindowController::showAsFullScreenMode() {
  if (!isCurrentFullScreenMode()) toggleFullScreen();
}

void GameWindowController::onFullscreenShortcutKey() { toggleFullScreen(); }

// The way out or in runs before the window is asked to change; windowDidChangeFullScreen completes
// it later. fullScreenExitAnnounced_ records that the exit steps have already run, as
// _fullScreenMode does for the entry steps.
void GameWindowController::toggleFullScreen() {
  if (!window_) return;
  if (isCurrentFullScreenMode()) {
    windowWillExitFullScreen();
    fullScreenExitAnnounced_ = true;
    window_->showNormal();
  } else {
    windowWillEnterFullScreen();
    window_->showFullScreen();
  }
}

void GameWindowController::switchToBestResolution() {
  // The display the window is on; the main display when its screen is not
  // known.
  const std::shared_ptr<orbion_platform::displaymodes::IDisplayModes> modes =
      orbion_platform::displaymodes::SystemDisplayModes();
  uint32_t display = modes->MainDisplayID();
  if (QScreen* screen = window_ ? window_->screen() : nullptr) {
    modes->DisplayIDOfScreen(screen->name().toStdString(), &display);
  }
  CRUtils::switchToBestResolutionForDisplay(display);
}

void GameWindowController::restoreOrignalResolution() { CRUtils::resotreOriginalResolution(); }

void GameWindowController::windowWillEnterFullScreen() {
  // Lifts the fixed size that a captured window has in window mode, so the window can grow to the
  // screen.
  disableResizeable(true);
  // Set before the capture in windowDidEnterFullScreen, because setActivateMouseWindow(true) would
  // otherwise fix the window's size.
  _fullScreenMode = true;
  CRUtils::setEnableGlobalHotkeyEnableSpaceSwitch(false, CRConfiguration::sharedInstance().enableSpaceSwitch());
  setPresentationOptions(kFullScreenPresentationOptions);
  switchToBestResolution();
}

void GameWindowController::windowDidEnterFullScreen() {
  // The pointer counts as inside wherever it is. This must come before the capture, which switches
  // to the game's cursor only when the flag is set.
  _cursorInTrackingArea = true;
  setActivateMouseWindow(true);
  switchToBestResolution();
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  // A hidden window's change leaves the stored setting as it was.
  if (window_ && window_->isVisible()) configuration.setIsFullScreen(true);
  if (configuration.enableFNSwitch()) GameSystemSettings::sharedInstance().setEnableFNSwitch(true);
}

void GameWindowController::windowWillExitFullScreen() {
  restoreOrignalResolution();
  CRUtils::setEnableGlobalHotkey(true);
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  if (configuration.enableFNSwitch()) {
    // Puts back the value kept in sysFNSwitchEnable instead of simply switching the mode off, as
    // the user may have had it on.
    GameSystemSettings::sharedInstance().setEnableFNSwitch(configuration.sysFNSwitchEnable());
  }
}

void GameWindowController::windowDidExitFullScreen() {
  // Leaving full screen always frees the mouse and brings back the system's cursor; the player
  // captures it again with a click or when the window next becomes key.
  setActivateMouseWindow(false);
  if (pointerInsideContent()) _cursorInTrackingArea = true;
  _fullScreenMode = false;
  if (window_ && window_->isVisible()) CRConfiguration::sharedInstance().setIsFullScreen(false);
  setPresentationOptions(kWindowPresentationOptions);
}

void GameWindowController::windowDidChangeFullScreen(bool fullScreen) {
  CR_LOG_INFO("game window full screen: %d", fullScreen ? 1 : 0);
  if (fullScreen) {
    // Entered by the window manager's own means: the way in first.
    if (!_fullScreenMode) windowWillEnterFullScreen();
    windowDidEnterFullScreen();
  } else {
    // Reads and clears the flag in one step. After toggleFullScreen it is true, so the exit steps
    // are not run twice; when the window manager ends full screen by itself it is false, and they
    // run here.
    if (!std::exchange(fullScreenExitAnnounced_, false)) windowWillExitFullScreen();
    windowDidExitFullScreen();
  }
}
