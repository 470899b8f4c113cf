/*
 * Each decision runs from setGameMaintainDict or onTick through updateTimer, which asks
 * getMaintainTipsStatus for a status, sets the clock's pace by it and reports to the delegate. The
 * plan's times are milliseconds, while the clock, the stored window and the spans are seconds.
 * What has been announced is remembered in _lastContext and the _show and _close flags, so a
 * decision depends on earlier ones as well as on the plan. The clock has to be set with
 * setCurrentTime before the first plan is handed in, since that call already decides by it.
 */
#include "Logic/Notice/CRGameNoticeController.h"

#include <cmath>

using crgame::Dictionary;
using crgame::Entry;
using crgame::IntegerValue;

namespace {

// All in seconds before the offline time; each span includes its edge, so the weak notice starts
// at exactly 86400 left.
constexpr uint64_t kWeakTipSpan = 86400;
constexpr uint64_t kLoopTipSpan = 7200;
constexpr uint64_t kLoopTipMark = 1800;
constexpr uint64_t kCountTipSpan = 600;

// Times are unsigned milliseconds since 1970; a missing one reads as 0.
uint64_t NoticeTime(const Dictionary& dict, const char* key) {
  return static_cast<uint64_t>(IntegerValue(Entry(dict, key)));
}

uint64_t OfflineTimeOf(const Dictionary& dict, bool global) {
  return NoticeTime(dict, global ? "global_offline_time" : "game_offline_time");
}

uint64_t OnlineTimeOf(const Dictionary& dict, bool global) {
  return NoticeTime(dict, global ? "global_online_time" : "game_online_time");
}

bool IsLoopStatus(int32_t status) { return status == 3 || status == 4; }
bool IsChangeStatus(int32_t status) { return status >= 23 && status <= 26; }
// With no plan, or with maintenance begun, no later tick could change the answer; new data, or
// newly loaded tips, starts a decision again.
bool StopsClock(int32_t status) { return status == 20 || status == 21 || status == 22; }
bool ShowsNothing(int32_t status) { return status == 0 || status == 20; }

}  // namespace

CRGameNoticeController::CRGameNoticeController(int64_t gameId, std::shared_ptr<IGameTipsConfig> tipsConfig,
                                               std::shared_ptr<crgame::ITimerSource> timers)
    : _tipsConfig(std::move(tipsConfig)), _timers(std::move(timers)), _gameId(gameId) {
  // The handler holds a bare `this` and the config is shared, so the destructor has to take it
  // back.
  if (_tipsConfig) _tipsConfig->setTipsLoadedHandler([this] { onTipsLoaded(); });
}

CRGameNoticeController::~CRGameNoticeController() {
  if (_tipsConfig) _tipsConfig->setTipsLoadedHandler(nullptr);
}

Dictionary CRGameNoticeController::getGameContext(const Dictionary& dict) {
  Dictionary copy = dict;
  for (const char* key : {"code", "instanceId", "message", "server_time"}) copy.erase(key);
  return copy;
}

// A window counts until its online time, so one that has already begun is still picked. With both
// ahead the earlier offline time wins. `t` is in seconds and is multiplied to compare with the
// milliseconds of the plan.
bool CRGameNoticeController::getGameRealStatus(const Dictionary& dict, uint64_t t, bool* global) {
  const uint64_t globalOff = OfflineTimeOf(dict, true);
  const uint64_t gameOff = OfflineTimeOf(dict, false);
  if (globalOff == 0 && gameOff == 0) return false;
  const bool globalApplies = globalOff != 0 && t * 1000 < OnlineTimeOf(dict, true);
  const bool gameApplies = gameOff != 0 && t * 1000 < OnlineTimeOf(dict, false);
  if (globalApplies && gameApplies) {
    *global = globalOff <= gameOff;
  } else if (globalApplies || gameApplies) {
    *global = globalApplies;
  } else {
    return false;
  }
  return true;
}

// Compares the plan with the one last announced; without such a one nothing can have changed. Only
// offline times are compared: a new online time alone is no change. A game window moved from 10:00
// to 12:00 gives 25, and one that is gone gives 23.
bool CRGameNoticeController::checkChangeTips(const Dictionary& dict, uint64_t t, int32_t* status) const {
  if (!_lastContext) return false;
  // A context without a window of its own compares by its game keys.
  bool newGlobal = false;
  bool lastGlobal = false;
  const bool newPicked = getGameRealStatus(dict, t, &newGlobal);
  const bool lastPicked = getGameRealStatus(*_lastContext, t, &lastGlobal);
  if (!newPicked && !lastPicked) return false;
  if (newPicked) {
    // Maintenance that has begun is no change of plan.
    if (OfflineTimeOf(dict, true) / 1000 < t && OfflineTimeOf(dict, false) / 1000 < t) return false;
    if (OfflineTimeOf(dict, newGlobal) == OfflineTimeOf(*_lastContext, lastGlobal)) return false;
    *status = newGlobal ? 26 : 25;
    return true;
  }
  *status = lastGlobal ? 24 : 23;
  return true;
}

// Returns true whenever `now` lies between 24 hours before the offline time and the online time,
// even if *status is left untouched. The caller therefore sets it to 0 first.
bool CRGameNoticeController::checkGameStatusMaintain(bool global, int32_t* status, uint64_t now,
                                                     uint64_t onlineTime, uint64_t offlineTime) {
  if (now >= onlineTime || now + kWeakTipSpan < offlineTime) return false;
  // For the begun statuses the global number is the lower one (21, 22), the reverse of the other
  // pairs.
  if (now + kCountTipSpan >= offlineTime) {
    if (now < offlineTime) {
      *status = global ? 6 : 5;
    } else {
      *status = global ? 21 : 22;
    }
    return true;
  }
  // More than ten minutes remain here, so this unsigned subtraction cannot wrap, nor can the one
  // with the earlier decision time below.
  const uint64_t remaining = offlineTime - now;
  bool atMark = remaining % kLoopTipMark == 0;
  if (!atMark && lastDecisionTime_ && *lastDecisionTime_ < now) {
    // The next mark at or above `remaining` was passed since the last
    // decision (ticks came late).
    const uint64_t mark = (remaining / kLoopTipMark + 1) * kLoopTipMark;
    // With 5390 left the mark is 5400. If the last decision had 5410 left, the mark was passed
    // between them and counts; if it had exactly 5400, that decision already showed it.
    atMark = mark < offlineTime - *lastDecisionTime_;
  }
  if (now + kLoopTipSpan >= offlineTime && atMark) {
    *status = global ? 4 : 3;
  } else if (!_showChangeTips) {
    *status = _closeWeakTips ? 0 : (global ? 2 : 1);
  }
  return true;
}

int32_t CRGameNoticeController::getMaintainTipsStatus(bool /*first*/) {
  const Dictionary& dict = _gameMaintainDict;
  const uint64_t t = _currentTime;
  const int64_t globalReal = IntegerValue(Entry(dict, "global_real_status"));
  const int64_t gameReal = IntegerValue(Entry(dict, "game_real_status"));
  if (globalReal == 1 && gameReal == 1 && !_lastContext && OfflineTimeOf(dict, true) == 0 &&
      OfflineTimeOf(dict, false) == 0) {
    _offlineTime = 0;
    _onlineTime = 0;
    return 20;
  }
  // The reported states go before any clock reckoning: maintenance counts as begun even if the
  // planned time is still ahead. The global state wins when both differ from 1.
  if (globalReal != 1 || gameReal != 1) {
    const bool global = globalReal != 1;
    _offlineTime = OfflineTimeOf(dict, global) / 1000;
    _onlineTime = OnlineTimeOf(dict, global) / 1000;
    return global ? 21 : 22;
  }
  bool global = false;
  const bool picked = getGameRealStatus(dict, t, &global);
  _offlineTime = picked ? OfflineTimeOf(dict, global) / 1000 : 0;
  _onlineTime = picked ? OnlineTimeOf(dict, global) / 1000 : 0;
  int32_t status = 0;
  int32_t change = 0;
  // This has to come before the window check, which overwrites _lastContext with the new plan.
  // Storing the plan here makes the change notice a single decision: the next one finds no
  // difference.
  if (checkChangeTips(dict, t, &change)) {
    _showChangeTips = true;
    _lastContext = dict;
    return change;
  }
  if (picked && checkGameStatusMaintain(global, &status, t, _onlineTime, _offlineTime)) {
    _showTips = true;
    _lastContext = getGameContext(dict);
  }
  // Until a plan has come within 24 hours nothing is remembered, so moving a plan that was never
  // announced is not reported as a change.
  if (!_showTips) _lastContext.reset();
  return status;
}

void CRGameNoticeController::updateTimer(bool first) {
  const int32_t status = getMaintainTipsStatus(first);
  lastDecisionTime_ = _currentTime;
  // Half-hour and change notices are each decided once, so the slower clock keeps them up for 20
  // seconds. The others need every second for the countdown.
  const double interval = IsLoopStatus(status) || IsChangeStatus(status) ? 20.0 : 1.0;
  if (StopsClock(status)) {
    _updateTimer.reset();
  } else if (!_updateTimer || _updateTimer->interval() != interval) {
    _updateTimer.reset();
    if (_timers) _updateTimer = _timers->startRepeating(interval, [this] { onTick(); });
  }
  // Tips already on show are not reported again each second; they stay until a maintenance notice
  // takes their place.
  if (_tipsStatus == 31 && ShowsNothing(status)) return;
  if (ShowsNothing(status) && _tipsConfig && _tipsConfig->checkNeedShowTips(_gameId)) {
    _tipsStatus = 31;
    report(31, _tipsConfig->getTipsConfig(_gameId));
    return;
  }
  _tipsStatus = status;
  report(status, std::nullopt);
}

void CRGameNoticeController::setGameMaintainDict(const Dictionary& dict) {
  if (_hasGameMaintainDict) {
    if (dict == _gameMaintainDict) return;
    // Equal checksums drop the new data whole, even where other keys differ. If either side lacks
    // one, the data counts as new.
    const crgame::Value* storedMd5 = Entry(_gameMaintainDict, "maintain_md5");
    const crgame::Value* newMd5 = Entry(dict, "maintain_md5");
    if (storedMd5 != nullptr && newMd5 != nullptr && *storedMd5 == *newMd5) return;
  }
  const bool first = !_hasGameMaintainDict;
  _gameMaintainDict = dict;
  _hasGameMaintainDict = true;
  updateTimer(first);
}

void CRGameNoticeController::closeTips() {
  if (_tipsStatus == 31) {
    if (_tipsConfig) _tipsConfig->closeTips(_gameId);
  } else {
    // From now on statuses 1 and 2 turn into 0; the half-hour and countdown notices still appear.
    // If tips are waiting, the decision below puts them up at once instead of at the next tick.
    _closeWeakTips = true;
  }
  if (_updateTimer && _tipsConfig && _tipsConfig->checkNeedShowTips(_gameId)) onTick();
}

void CRGameNoticeController::setCurrentTime(uint64_t seconds) {
  _currentTime = seconds;
  clockBase_ = seconds;
  monotonicBase_ = _timers ? _timers->monotonicSeconds() : 0;
  // A corrected clock may jump over a half-hour mark; forgetting the last decision keeps that jump
  // from counting as a passed mark.
  lastDecisionTime_.reset();
}

std::optional<double> CRGameNoticeController::timerInterval() const {
  if (!_updateTimer) return std::nullopt;
  return _updateTimer->interval();
}

void CRGameNoticeController::onTick() {
  if (_timers) {
    const double elapsed = _timers->monotonicSeconds() - monotonicBase_;
    // Reckoned from the base each time instead of adding up ticks, so no error builds up: set to
    // 1000, a tick after 20.7 seconds gives 1020.
    if (elapsed > 0) _currentTime = clockBase_ + static_cast<uint64_t>(std::floor(elapsed));
  }
  updateTimer(false);
}

void CRGameNoticeController::onTipsLoaded() {
  // With the clock running the next tick looks at them; a stopped clock
  // (no plan, or maintenance begun) would never show them.
  if (_hasGameMaintainDict && !_updateTimer) updateTimer(false);
}

void CRGameNoticeController::report(int32_t status, const std::optional<std::string>& content) {
  if (_delegate != nullptr) _delegate->updateTipsStatus(status, content);
}
