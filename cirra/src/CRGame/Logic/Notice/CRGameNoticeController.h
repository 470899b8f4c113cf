#pragma once

// The maintenance notices' state machine. It reads the maintenance plans of
// the whole service ("global_...") and of the running game ("game_...")
// from the game's status-206 context, keeps a clock of its own (set from
// the server's time, advanced by elapsed monotonic time so that late or
// missed ticks never make a notice late), and on every tick decides which
// notice applies. Its delegate is told each decision; when no maintenance
// notice applies, the game's tips are offered instead (status 31).
//
// Statuses: 0 nothing; 1/2 game/global maintenance within 24 h; 3/4 at a
// half-hour mark of the last two hours; 5/6 within 10 min; 20 in service
// with no plan; 21/22 global/game maintenance begun; 23/24 game/global plan
// cancelled; 25/26 game/global plan moved; 31 tips.
//
// Main thread only: its timer runs on the main thread's loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Logic/CRTimerSource.h"
#include "Logic/CRValueReading.h"
#include "Logic/Tips/IGameTipsConfig.h"

class CRGameNoticeControllerDelegate {
 public:
  virtual ~CRGameNoticeControllerDelegate() = default;
  virtual void updateTipsStatus(int32_t status, const std::optional<std::string>& content) = 0;
};

class CRGameNoticeController {
 public:
  CRGameNoticeController(int64_t gameId, std::shared_ptr<IGameTipsConfig> tipsConfig,
                         std::shared_ptr<crgame::ITimerSource> timers);
  ~CRGameNoticeController();
  CRGameNoticeController(const CRGameNoticeController&) = delete;
  CRGameNoticeController& operator=(const CRGameNoticeController&) = delete;

  // New maintenance data; the same data (or the same "maintain_md5") is
  // ignored.
  void setGameMaintainDict(const crgame::Dictionary& dict);
  // The user closed the banner.
  void closeTips();

  // A copy without the keys that change with every report.
  static crgame::Dictionary getGameContext(const crgame::Dictionary& dict);
  // The maintenance window that applies at `t` (seconds): false when none,
  // else *global tells which (ties go to the global one).
  static bool getGameRealStatus(const crgame::Dictionary& dict, uint64_t t, bool* global);
  bool checkChangeTips(const crgame::Dictionary& dict, uint64_t t, int32_t* status) const;
  bool checkGameStatusMaintain(bool global, int32_t* status, uint64_t now, uint64_t onlineTime, uint64_t offlineTime);
  int32_t getMaintainTipsStatus(bool first);
  void updateTimer(bool first);

  const crgame::Dictionary& gameMaintainDict() const { return _gameMaintainDict; }
  uint64_t currentTime() const { return _currentTime; }
  // Sets the clock (seconds since 1970); ticks advance it from here.
  void setCurrentTime(uint64_t seconds);
  uint64_t offlineTime() const { return _offlineTime; }
  uint64_t onlineTime() const { return _onlineTime; }
  int32_t tipsStatus() const { return _tipsStatus; }
  int64_t gameId() const { return _gameId; }
  CRGameNoticeControllerDelegate* delegate() const { return _delegate; }
  void setDelegate(CRGameNoticeControllerDelegate* delegate) { _delegate = delegate; }
  // The interval of the running clock, or none while it is stopped.
  std::optional<double> timerInterval() const;

 private:
  void onTick();
  void report(int32_t status, const std::optional<std::string>& content);
  void onTipsLoaded();

  std::optional<crgame::Dictionary> _lastContext;
  bool _showTips = false;
  bool _showChangeTips = false;
  bool _closeWeakTips = false;
  std::unique_ptr<crgame::IRepeatingTimer> _updateTimer;
  std::shared_ptr<IGameTipsConfig> _tipsConfig;
  std::shared_ptr<crgame::ITimerSource> _timers;
  int32_t _tipsStatus = 0;
  crgame::Dictionary _gameMaintainDict;
  bool _hasGameMaintainDict = false;
  uint64_t _currentTime = 0;
  uint64_t _offlineTime = 0;
  uint64_t _onlineTime = 0;
  int64_t _gameId = 0;
  CRGameNoticeControllerDelegate* _delegate = nullptr;
  // Where the clock was set, on the wall and on the monotonic clock.
  uint64_t clockBase_ = 0;
  double monotonicBase_ = 0;
  // The clock at the last decision since it was set: a half-hour mark
  // passed between two decisions still counts.
  std::optional<uint64_t> lastDecisionTime_;
};
