// The overlay's idle countdown notice, its reconnect cover and its
// maintenance banner.

#include <QSizeF>

#include "Logic/CRGameManager.h"
#include "Logic/CRTimerSource.h"
#include "Logic/Notice/GameNoticeBannerWidget.h"
#include "Logic/Notice/GameNoticeViewController.h"
#include "Logic/Tips/CRGameTipsConfig.h"
#include "UI/GameIdleNotifyView.h"
#include "UI/GameReconView.h"
#include "UI/GameWidgetView.h"

void GameWidgetView::placeIdleNotifyView() {
  if (idleNotifyView_ == nullptr) return;
  idleNotifyView_->adjustSize();
  // In the middle, a little above the centre: the game's own dialogs
  // usually sit in the centre.
  idleNotifyView_->move((width() - idleNotifyView_->width()) / 2, (height() - idleNotifyView_->height()) / 3);
}

void GameWidgetView::startInputIdleCountdownTips(int32_t minutes) {
  idleNotifyView_->updateIdleLimit(minutes);
  placeIdleNotifyView();
  idleNotifyView_->show();
  idleNotifyView_->raise();
}

void GameWidgetView::updateInputIdleCountdown(int32_t seconds) {
  idleNotifyView_->updateCountdownSeconds(seconds);
  placeIdleNotifyView();
}

void GameWidgetView::cancelInputIdleCountdown() { idleNotifyView_->hide(); }

void GameWidgetView::placeReconView() {
  // It covers the whole game: nothing there answers while the stream is away.
  if (reconView_ != nullptr) reconView_->setGeometry(rect());
}

void GameWidgetView::showReconnecView(bool show) {
  if (reconView_ == nullptr) {
    // A confirmation without a reconnecting phase before it has nothing to
    // confirm.
    if (!show) return;
    reconView_ = new GameReconView(this);
    placeReconView();
  }
  if (show) {
    reconView_->showReconnecting();
  } else {
    reconView_->showReconnectDone();
  }
}

void GameWidgetView::setGameId(int64_t gameId) {
  if (gameId_ == gameId) return;
  gameId_ = gameId;
  // The controller speaks to the banner: it goes first.
  gameNoticeController_.reset();
  delete gameNoticeBanner_;
  GameNoticeViewController::Environment environment;
  environment.tipsConfig = std::make_shared<CRGameTipsConfig>(CRGameTipsConfig::ProgramEnvironment());
  environment.timers = crgame::MainThreadTimerSource();
  environment.zone = QTimeZone::systemTimeZone();
  environment.terminate = [] { CRGameManager::sharedInstance()->quitGame(); };
  // The banner is this overlay's child: it never outlives it.
  gameNoticeBanner_ = new GameNoticeBannerWidget(this, &GameNoticeBannerWidget::MainScreenPhysicalSize, [this] {
    if (gameNoticeController_) gameNoticeController_->closeAction();
  });
  gameNoticeController_ = std::make_unique<GameNoticeViewController>(gameNoticeBanner_, gameId, std::move(environment));
}

void GameWidgetView::onGameStatusMaintain(const crgame::Dictionary& context) {
  if (gameNoticeController_) gameNoticeController_->onGameStatusMaintain(context);
}

void GameWidgetView::setGameNoticeViewHidden(bool hidden) {
  if (gameNoticeBanner_ != nullptr) gameNoticeBanner_->setBannerHidden(hidden);
}
