// The game window's first-showing guide and tips: the guide points at the
// overlay's setting button once per user, then the tips sheet shows once.
// The mouse stays free while either is up and is captured when both are
// done; the maintenance banner keeps out of the way meanwhile.

#include "CRConfiguration.h"
#include "MainQueue.h"
#include "UI/GameGuideViewController.h"
#include "UI/GameTipsWindowController.h"
#include "UI/GameWidgetView.h"
#include "UI/GameWindowController.h"
#include "UI/SettingImageView.h"

void GameWindowController::startGuideAndTips() {
  const CRConfiguration& configuration = CRConfiguration::sharedInstance();
  // Once under way, a later showing does not start them again.
  if (_showTips || (!configuration.showGameGuide() && !configuration.firstLaunchGame())) return;
  setActivateMouseWindow(false);
  _showTips = true;
  if (GameWidgetView* widget = widgetView()) widget->setGameNoticeViewHidden(true);
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  showGameGuide([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (GameWidgetView* widget = self->widgetView()) widget->setGameNoticeViewHidden(false);
    self->_showTips = false;
    self->setActivateMouseWindow(true);
  });
}

void GameWindowController::showGameGuide(std::function<void()> completion) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  GameWidgetView* widget = widgetView();
  // The tips are only offered after the guide.
  if (!configuration.showGameGuide() || widget == nullptr) {
    if (completion) completion();
    return;
  }
  configuration.setShowGameGuide(false);
  _guideController = std::make_unique<GameGuideViewController>();
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  _guideController->showForView(widget, widget->settingButton(), [weak, completion = std::move(completion)] {
    // The guide ends inside its own button's click: it goes afterwards.
    cirra4orbion::RunOnMain([weak] {
      if (auto self = weak.lock()) self->_guideController.reset();
    });
    if (auto self = weak.lock()) {
      self->showGameTips(completion);
    } else if (completion) {
      completion();
    }
  });
}

void GameWindowController::showGameTips(std::function<void()> completion) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  if (!configuration.firstLaunchGame() || !window_) {
    if (completion) completion();
    return;
  }
  // In full screen the sheet must come up over the game, not behind it.
  if (configuration.isFullScreen()) window_->activateWindow();
  configuration.setFirstLaunchGame(false);
  _tipsController = std::make_unique<GameTipsWindowController>();
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  _tipsController->showModalForWindow(window_, [weak, completion = std::move(completion)](int64_t) {
    // The sheet closes after it reports: its controller goes afterwards.
    cirra4orbion::RunOnMain([weak] {
      if (auto self = weak.lock()) self->_tipsController.reset();
    });
    if (completion) completion();
  });
  // The sheet took the key status from the game window in full screen.
  if (configuration.isFullScreen()) setPresentationOptions(kFullScreenPresentationOptions);
}
