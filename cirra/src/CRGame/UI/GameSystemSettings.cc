/*
 * Changes mouse acceleration and the function-key switch, and restores them from the values saved
 * before the first change, under one mutex.
 */
#include "UI/GameSystemSettings.h"

#include "CRLog.h"
#include "CRUtils.h"

GameSystemSettings& GameSystemSettings::sharedInstance() {
  static auto* settings = new GameSystemSettings();
  return *settings;
}

void GameSystemSettings::disableMouseAcceleration() {
  std::lock_guard lock(mutex_);
  // Only the first successful read is saved: a later call would read the disabled value and lose
  // the original.
  if (!savedAcceleration_) {
    const double current = CRUtils::getHIDMouseAcceleration();
    if (current == -1.0) {
      CR_LOG_ERRO("mouse acceleration unreadable: left as it is");
      return;
    }
    savedAcceleration_ = current;
  }
  CRUtils::disableMouseAcceleration();
}

void GameSystemSettings::setEnableFNSwitch(bool enable) {
  std::lock_guard lock(mutex_);
  if (!savedFnMode_) savedFnMode_ = CRUtils::enableFNSwtich();
  CRUtils::setEnableFNSwtich(enable);
}

void GameSystemSettings::restoreAll() {
  std::lock_guard lock(mutex_);
  CRUtils::restoreGlobalHotkey();
  CRUtils::resotreOriginalResolution();
  // Taking the value out makes a second restore skip it and lets the next disable save afresh.
  if (savedAcceleration_) CRUtils::setHIDMouseAcceleration(*std::exchange(savedAcceleration_, std::nullopt));
  if (savedFnMode_) CRUtils::setEnableFNSwtich(*std::exchange(savedFnMode_, std::nullopt));
}
