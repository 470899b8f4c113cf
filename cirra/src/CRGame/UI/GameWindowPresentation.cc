// GameWindowController's presentation options and the window's occlusion.
//
// On an X11 desktop (EWMH) the options have no setting of their own:
// - hiding the Dock and the menu bar (2, 8) is what a window manager does
//   for a focused window in _NET_WM_STATE_FULLSCREEN (it stacks it above
//   docks and panels), and undoes when the window loses the focus, as
//   options 0 ask; the game window's full screen carries them;
// - cursor location assistance (4096) has no counterpart on X11: there is
//   nothing to switch off.
// So the options are kept, for the rules that read them, and logged.
// Occlusion is told as X11 tells it: the window shown, hidden, minimized
// or restored. Main thread.

#include "CRLog.h"
#include "UI/GameWindowController.h"

void GameWindowController::setPresentationOptions(uint64_t options) {
  if (options == presentationOptions_) return;
  presentationOptions_ = options;
  CR_LOG_INFO("presentation options: %llu", static_cast<unsigned long long>(options));
}

void GameWindowController::windowDidChangeOcclusionState() {
  setPresentationOptions(_fullScreenMode ? kFullScreenPresentationOptions : kWindowPresentationOptions);
}
