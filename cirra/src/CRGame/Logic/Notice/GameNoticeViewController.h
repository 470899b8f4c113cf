#pragma once

// Words the maintenance notices and puts them on the banner: which banner
// each status selects, the weak tip's close rules, and the alert when the
// maintenance has begun (the program ends when the user confirms it). The
// banner itself is a view behind IGameNoticeBannerView, so these rules run
// without a window. Main thread only.

#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Logic/Notice/CRGameNoticeController.h"
#include "Logic/Notice/GameNoticeTexts.h"

class IGameNoticeBannerView {
 public:
  virtual ~IGameNoticeBannerView() = default;
  // Shows the banner with this content on the overlay.
  virtual void setTipsContent(const crgame::BannerContent& content) = 0;
  virtual void removeBanner() = 0;
  // A modal alert over the game window; `completion` when it is answered.
  virtual void showOffLineAlert(const QString& title, const QString& message, std::function<void()> completion) = 0;
};

class GameNoticeViewController : public CRGameNoticeControllerDelegate {
 public:
  struct Environment {
    std::shared_ptr<IGameTipsConfig> tipsConfig;
    std::shared_ptr<crgame::ITimerSource> timers;
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Ends the program.
    std::function<void()> terminate;
  };

  GameNoticeViewController(IGameNoticeBannerView* view, int64_t gameId, Environment environment);
  ~GameNoticeViewController() override;
  GameNoticeViewController(const GameNoticeViewController&) = delete;
  GameNoticeViewController& operator=(const GameNoticeViewController&) = delete;

  // A status-206 context.
  void onGameStatusMaintain(const crgame::Dictionary& context);
  void updateTipsStatus(int32_t status, const std::optional<std::string>& content) override;
  // The banner's close button.
  void closeAction();

  void showMaintainWeakTips(bool global);
  void showMaintainLoopTips(bool global);
  void showMaintainCountTips(bool global);
  void showMaintainChangeToOnline(bool global);
  void showMaintainChangeTime(bool global);
  void showOffLine(bool global);
  void showGameConfigTips(const std::optional<std::string>& tips);

  CRGameNoticeController& noticeController() { return *_noticeController; }

 private:
  int64_t remainingSeconds() const;

  IGameNoticeBannerView* view_;
  Environment environment_;
  std::unique_ptr<CRGameNoticeController> _noticeController;
  bool _closeTips = false;
  bool _showWeakTips = false;
  bool _showOffLine = false;
  int64_t _gameId = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
