/*
 * Passes a maintenance context on to the notice controller as a clock reading and a dictionary,
 * and turns the status numbers that come in through the delegate call into banner contents or the
 * final alert. The offline and online times are read from the notice controller at the moment of
 * showing, so no second copy of them is kept here. Two flags carry the weak tip's state from call
 * to call: that it was shown, and that it counts as closed.
 */
#include "Logic/Notice/GameNoticeViewController.h"

using crgame::BannerContent;

GameNoticeViewController::GameNoticeViewController(IGameNoticeBannerView* view, int64_t gameId,
                                                   Environment environment)
    : view_(view), environment_(std::move(environment)), _gameId(gameId) {
  // Reads the member, since the parameter was moved from in the initializer list and its pointers
  // are empty by now.
  _noticeController =
      std::make_unique<CRGameNoticeController>(gameId, environment_.tipsConfig, environment_.timers);
  _noticeController->setDelegate(this);
}

GameNoticeViewController::~GameNoticeViewController() {
  *alive_ = false;
  // The delegate is cleared before the members are destroyed, so that nothing the controller does
  // on its way out reaches this object.
  _noticeController->setDelegate(nullptr);
}

void GameNoticeViewController::onGameStatusMaintain(const crgame::Dictionary& context) {
  const int64_t serverTime = crgame::IntegerValue(crgame::Entry(context, "server_time"));
  // The server sends milliseconds: 1700000000999 becomes 1700000000. A missing, negative or
  // sub-second value gives 0 and falls back to the local wall clock.
  uint64_t now = serverTime > 0 ? static_cast<uint64_t>(serverTime / 1000) : 0;
  if (now == 0 && environment_.timers) now = static_cast<uint64_t>(environment_.timers->wallSeconds());
  _noticeController->setCurrentTime(now);
  _noticeController->setGameMaintainDict(context);
}

void GameNoticeViewController::updateTipsStatus(int32_t status, const std::optional<std::string>& content) {
  switch (status) {
    case 1: case 2: return showMaintainWeakTips(status == 2);
    case 3: case 4: return showMaintainLoopTips(status == 4);
    case 5: case 6: return showMaintainCountTips(status == 6);
    // The parity turns round here: 21 is the whole service and 22 the single game, while in the
    // other pairs the even number is the whole service.
    case 21: case 22: return showOffLine(status == 21);
    case 23: case 24: return showMaintainChangeToOnline(status == 24);
    case 25: case 26: return showMaintainChangeTime(status == 26);
    case 31: return showGameConfigTips(content);
    default:
      if (view_ != nullptr) view_->removeBanner();
  }
}

void GameNoticeViewController::closeAction() {
  if (view_ != nullptr) view_->removeBanner();
  // Set before the controller is told, so that a status arriving during closeTips already finds
  // the tip closed.
  _closeTips = true;
  _noticeController->closeTips();
}

int64_t GameNoticeViewController::remainingSeconds() const {
  // The unsigned difference wraps when the offline time has passed, and the cast brings it back as
  // a negative number: 100 - 130 gives -30.
  return static_cast<int64_t>(_noticeController->offlineTime() - _noticeController->currentTime());
}

void GameNoticeViewController::showMaintainWeakTips(bool global) {
  // Nothing in this class resets the flag, so a closed weak tip stays closed for the life of this
  // object.
  if (_closeTips) {
    if (view_ != nullptr) view_->removeBanner();
    return;
  }
  _showWeakTips = true;
  if (view_ == nullptr) return;
  view_->setTipsContent(crgame::WeakTipsContent(global, _noticeController->offlineTime(),
                                                _noticeController->onlineTime(), environment_.zone));
}

void GameNoticeViewController::showMaintainLoopTips(bool global) {
  // An open weak tip stays up until the user closes it.
  if (view_ == nullptr || (_showWeakTips && !_closeTips)) return;
  view_->setTipsContent(crgame::LoopTipsContent(global, remainingSeconds()));
}

void GameNoticeViewController::showMaintainCountTips(bool global) {
  if (view_ != nullptr) view_->setTipsContent(crgame::CountTipsContent(global, remainingSeconds()));
}

void GameNoticeViewController::showMaintainChangeToOnline(bool global) {
  // The new text takes the weak tip's place, which therefore counts as closed and no longer holds
  // back the loop tips.
  _closeTips = true;
  if (view_ != nullptr) view_->setTipsContent(crgame::ChangeToOnlineContent(global));
}

void GameNoticeViewController::showMaintainChangeTime(bool global) {
  _closeTips = true;
  if (view_ != nullptr) {
    view_->setTipsContent(crgame::ChangeTimeContent(global, _noticeController->offlineTime(),
                                                    _noticeController->onlineTime(), environment_.zone));
  }
}

void GameNoticeViewController::showOffLine(bool global) {
  // The alert is shown once per object. Without a view the flag stays unset.
  if (_showOffLine || view_ == nullptr) return;
  _showOffLine = true;
  view_->removeBanner();
  // The completion holds no pointer to this object, only the flag: an answer that comes after the
  // destruction ends nothing.
  std::weak_ptr<bool> alive = alive_;
  std::function<void()> terminate = environment_.terminate;
  // An end time of 0 is unknown: the alert then has its title only.
  const uint64_t online = _noticeController->onlineTime();
  view_->showOffLineAlert(crgame::OffLineAlertTitle(global),
                          online == 0 ? QString() : crgame::OffLineAlertMessage(online, environment_.zone),
                          [alive, terminate] {
                            auto still = alive.lock();
                            if (still && *still && terminate) terminate();
                          });
}

void GameNoticeViewController::showGameConfigTips(const std::optional<std::string>& tips) {
  if (!tips || view_ == nullptr) return;
  view_->setTipsContent(crgame::GameConfigTipsContent(QString::fromStdString(*tips)));
}
