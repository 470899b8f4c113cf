// GameWidgetView's setting button: the menu's rows and what each does, and
// the mouse events the game window's controller offers the overlay first,
// turned once from Qt's top-left points into the overlay's bottom-left
// ones. Main thread.

#include <QPointer>

#include "CRConfiguration.h"
#include "CRFeedbackSession.h"
#include "UI/GameWidgetView.h"
#include "UI/OverlayTexts.h"
#include "UI/ScreenSettingWindowController.h"
#include "UI/SettingImages.h"
#include "UI/SettingMenuRules.h"

namespace {

// The button's first place, from the overlay's bottom-left corner, clear of
// the user-id label and the debug line.
constexpr double kSettingButtonX = 20, kSettingButtonY = 60;

}  // namespace

// The overlay is the button's parent and its delegate: the button gets its row count and menu
// items from numberOfRowsInSetting and reloadSettingData. The frame is given in bottom-left
// coordinates, like the mouse points passed on below.
void GameWidgetView::setUpSettingButton() {
  _settingButton = new SettingImageView(this);
  _settingButton->setDelegate(this);
  _settingButton->setFrame(QRectF(kSettingButtonX, kSettingButtonY, crgame::kSettingButtonImageSide,
                                  crgame::kSettingButtonImageSide));
}

QPointF GameWidgetView::bottomLeftPoint(const QPointF& topLeft) const {
  // Only y is flipped, against the current height: in an overlay 720 high, a point 700 below the
  // top becomes 20 above the bottom.
  return {topLeft.x(), height() - topLeft.y()};
}

bool GameWidgetView::softwareMouseDown(const QPointF& point) {
  // Without a button the answer is false, so the event stays the game's; the three methods below
  // do the same.
  return _settingButton != nullptr && _settingButton->softwareMouseDown(bottomLeftPoint(point));
}

bool GameWidgetView::softwareMouseUp(const QPointF& point) {
  return _settingButton != nullptr && _settingButton->softwareMouseUp(bottomLeftPoint(point));
}

bool GameWidgetView::softwareMouseMoved(const QPointF& point) {
  return _settingButton != nullptr && _settingButton->softwareMouseMoved(bottomLeftPoint(point));
}

bool GameWidgetView::softwareMouseDragged(const QPointF& point) {
  return _settingButton != nullptr && _settingButton->softwareMouseDragged(bottomLeftPoint(point));
}

void GameWidgetView::updateGameCursorVisibility(bool visible) {
  if (_settingButton != nullptr) _settingButton->setEnabled(visible);
}

int64_t GameWidgetView::numberOfRowsInSetting() {
  // Without a button the window counts as an ordinary titled one. The mask is the one
  // reloadSettingData reads, which adds five rows in a window and four in full screen.
  return crgame::NumberOfRowsInSetting(_settingButton != nullptr ? _settingButton->windowStyleMask()
                                                                 : crgame::kStyleMaskTitled);
}

void GameWidgetView::reloadSettingData() {
  if (_settingButton == nullptr) return;
  const bool fullScreen = crgame::StyleMaskHasFullScreen(_settingButton->windowStyleMask());
  // The menu items' callbacks outlast this call, so they hold a guarded pointer that turns null
  // when the overlay is destroyed.
  QPointer<GameWidgetView> self(this);
  // Wraps a choice meant for the delegate: it does nothing when the overlay or the delegate is
  // gone, and lock() keeps the delegate alive while the call runs.
  auto withDelegate = [self](auto call) {
    return [self, call](const QString&) {
      if (!self) return;
      if (auto delegate = self->_settingDelegate.lock()) call(*delegate);
    };
  };
  _settingButton->addMenuItem(OverlayLocalized("Video setting"), QString(), crgame::SettingImageNamed("icon-screen-setting"),
                              [self](const QString&) {
                                if (self) self->openScreenSetting();
                              });
  // The title follows the window's mode at every opening.
  _settingButton->addMenuItem(QString(), OverlayLocalized("ctrl+cmd+F"), crgame::SettingImageNamed("icon_screen"),
                              [self](const QString&) {
                                if (self) self->switchWindowMode();
                              });
  // In full screen the row for freeing the mouse is left out.
  if (!fullScreen) {
    _settingButton->addMenuItem(OverlayLocalized("Unlock Mouse"), OverlayLocalized("ctrl+cmd"), crgame::SettingImageNamed("unlock_mouse"),
                                withDelegate([](GameWidgetSettingDelegate& d) { d.unLockSystemMouse(); }));
  }
  // This choice uses neither the overlay nor the delegate, so it needs no guard.
  _settingButton->addMenuItem(OverlayLocalized("Feedback"), QString(), crgame::SettingImageNamed("icon_feedback"),
                              [](const QString&) { CRFeedbackSession::sharedInstance().navigateToFeedbackPage(); });
  _settingButton->addMenuItem(OverlayLocalized("Exit Game"), OverlayLocalized("cmd+Q"), crgame::SettingImageNamed("icon_quit"),
                              withDelegate([](GameWidgetSettingDelegate& d) { d.quitGameByWidget(); }));
}

void GameWidgetView::switchWindowMode() {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  // The present mode is taken from the window itself and not from the stored setting, so the
  // switch goes the right way even when the two differ.
  const bool fullScreen =
      _settingButton != nullptr && crgame::StyleMaskHasFullScreen(_settingButton->windowStyleMask());
  // Stored before the delegate is told, as its interface promises. With no delegate the choice is
  // still stored.
  configuration.setIsFullScreen(!fullScreen);
  if (auto delegate = _settingDelegate.lock()) delegate->changeWindowModel(configuration.isFullScreen());
}

void GameWidgetView::openScreenSetting() {
  // Each opening makes a new controller and lets go of the one before. The member keeps it alive
  // after this method returns.
  _settingController = std::make_shared<ScreenSettingWindowController>();
  const int64_t fps = crgame::IntegerValue(crgame::Entry(statisticDict_, "fps"));
  // The rate comes from the last report kept by updateStatistic; zero or less is not passed on.
  if (fps > 0) _settingController->setStatisticFps(fps);
  QPointer<GameWidgetView> self(this);
  _settingController->showModalForWindow(window(), [self](int64_t returnCode) {
    // Only return code 1 applies anything; any other ending leaves the labels and the delegate
    // untouched. The overlay may have been destroyed while the sheet was open.
    if (returnCode != 1 || !self) return;
    CRConfiguration& configuration = CRConfiguration::sharedInstance();
    // The overlay updates its own label box first, then hands the configuration to the delegate
    // for the rest.
    self->statisticLabelBox_->setVisible(configuration.showStatisticWidget());
    if (auto delegate = self->_settingDelegate.lock()) delegate->changeSettingModel(configuration);
  });
}
