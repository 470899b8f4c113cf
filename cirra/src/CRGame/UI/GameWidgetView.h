#pragma once

// The overlay over the game's video: the round-trip and bit-rate labels
// (shown as the user chose, at the top centre below where the maintenance
// banner shows), a warning box while the round trip is high, a
// debug line of the stream's timings (Shift+Command+D), for one
// distribution channel the user's id, and the input-method widget at the
// game's text caret, and the draggable setting button with its menu. Mouse
// events pass through it to the game's views; the game window's controller
// offers the left button's events to it first, for the setting button. It
// also carries the idle countdown notice (it is the idle watch's countdown
// view) and the maintenance banner of the current game. Main thread.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Logic/CRValueReading.h"
#include "Logic/Idle/GameIdleController.h"
#include "UI/GameStatisticRules.h"
#include "UI/GameWidgetSettingDelegate.h"
#include "UI/SettingImageView.h"

class CRInputWidget;
class CRInputWidgetIMEDelegate;
class GameIdleNotifyView;
class GameReconView;
class GameNoticeBannerWidget;
class GameNoticeViewController;
class QKeyEvent;
class QLabel;
class ScreenSettingWindowController;

class GameWidgetView : public QWidget, public SettingImageViewDelegate, public IInputIdleCountdownView {
 public:
  explicit GameWidgetView(QWidget* parent);
  ~GameWidgetView() override;

  void updateStatistic(const crgame::Dictionary& statistic);
  // True when the key was the debug line's toggle (the platform's key code
  // and flags).
  bool softwareKeyDown(uint16_t keyCode, uint64_t flags);

  // The input-method widget: made once (hidden), its commits to `delegate`.
  void initInputWidget(std::weak_ptr<CRInputWidgetIMEDelegate> delegate);
  void activateInputWidget(bool activate);
  // The game's caret: x, its top y1 and bottom y2 as fractions of the
  // overlay from its top left. Numbers that are none are dropped.
  void updateInputWidgetPosition(double x, double y1, double y2);
  CRInputWidget* inputWidget() const { return inputWidget_; }

  QLabel* rttLabel() const { return rttLabel_; }
  QLabel* bitrateLabel() const { return bitrateLabel_; }
  QWidget* statisticLabelBox() const { return statisticLabelBox_; }
  QLabel* statisticTipsBox() const { return statisticTipsBox_; }
  QLabel* debugStatisticTip() const { return debugStatisticTip_; }
  // Only for the channel "brinmoor".
  QLabel* userIdField() const { return userIdField_; }

  // The setting button and its menu (GameWidgetViewSetting.cc).
  SettingImageView* settingButton() const { return _settingButton; }
  void setSettingDelegate(std::weak_ptr<GameWidgetSettingDelegate> delegate) { _settingDelegate = std::move(delegate); }
  // Points with the origin at the overlay's top left; true when the button
  // or its menu consumed the event (the game must not get it).
  bool softwareMouseDown(const QPointF& point);
  bool softwareMouseUp(const QPointF& point);
  bool softwareMouseMoved(const QPointF& point);
  bool softwareMouseDragged(const QPointF& point);
  // While the game hides its cursor the button is disabled.
  void updateGameCursorVisibility(bool visible);
  int64_t numberOfRowsInSetting() override;
  void reloadSettingData() override;
  // The screen settings sheet opened last from the menu.
  ScreenSettingWindowController* settingController() const { return _settingController.get(); }

  // The round-trip label's colours.
  static QColor ColourOf(crgame::RttColour colour);

  // The idle countdown (GameWidgetNotices.cc).
  void startInputIdleCountdownTips(int32_t minutes) override;
  void updateInputIdleCountdown(int32_t seconds) override;
  void cancelInputIdleCountdown() override;
  GameIdleNotifyView* idleNotifyView() const { return idleNotifyView_; }

  // The reconnect cover (GameWidgetNotices.cc), made on the first
  // reconnection: true shows it reconnecting, false confirms the
  // reconnection and hides it shortly after.
  void showReconnecView(bool show);
  GameReconView* reconView() const { return reconView_; }

  // The maintenance banner (GameWidgetNotices.cc): a new game id makes a
  // new banner and notice controller; the same id keeps them.
  void setGameId(int64_t gameId);
  std::optional<int64_t> gameId() const { return gameId_; }
  // A status-206 context, for the current game's notices.
  void onGameStatusMaintain(const crgame::Dictionary& context);
  void setGameNoticeViewHidden(bool hidden);
  GameNoticeViewController* gameNoticeController() const { return gameNoticeController_.get(); }
  GameNoticeBannerWidget* gameNoticeBanner() const { return gameNoticeBanner_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* statisticLabelBox_;
  QLabel* rttLabel_;
  QLabel* bitrateLabel_;
  QLabel* statisticTipsBox_;
  QLabel* debugStatisticTip_;
  QLabel* userIdField_ = nullptr;
  CRInputWidget* inputWidget_ = nullptr;
  crgame::Dictionary statisticDict_;
  bool hasStatistic_ = false;
  crgame::WarningBoxState warningBox_;
  void placeStatistics();
  // The setting button and its menu's choices.
  void setUpSettingButton();
  QPointF bottomLeftPoint(const QPointF& topLeft) const;
  void openScreenSetting();
  void switchWindowMode();
  SettingImageView* _settingButton = nullptr;
  std::weak_ptr<GameWidgetSettingDelegate> _settingDelegate;
  std::shared_ptr<ScreenSettingWindowController> _settingController;
  // Idle countdown and maintenance banner.
  void placeIdleNotifyView();
  GameIdleNotifyView* idleNotifyView_ = nullptr;
  void placeReconView();
  GameReconView* reconView_ = nullptr;
  std::optional<int64_t> gameId_;
  GameNoticeBannerWidget* gameNoticeBanner_ = nullptr;
  // Declared after the banner's pointer: it goes first, the banner (a
  // child) with the widget.
  std::unique_ptr<GameNoticeViewController> gameNoticeController_;
};
