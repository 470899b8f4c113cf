/*
 * Keeps a module's on/off switch under a mutex, and a time marker in the store while its job is
 * unfinished, so that a later start can tell from the marker's age whether to leave the module
 * off.
 */
#include "kravik/krv_abstract_module.h"

#include <ctime>

#include "kravik/krv_data_manager.h"

namespace kravik {

namespace {
constexpr double kSecondsFrom1970To2001 = 978307200.0;
}

bool KRVAbstractModule::isEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enable_;
}

void KRVAbstractModule::setEnable(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  enable_ = enable;
}

std::string KRVAbstractModule::jobMarkerKey() const { return KRVDataManager::programScopedKey(moduleName()); }

void KRVAbstractModule::setJobFinished(bool finished) {
  // The exchange lets just a change of state reach the store: a repeated call with the same value
  // neither renews the marker's time nor removes it again.
  if (job_finished_.exchange(finished) == finished) return;
  if (finished) {
    KRVDataManager::sharedManager().persistValue(std::nullopt, jobMarkerKey());
  } else {
    double now = static_cast<double>(std::time(nullptr)) - kSecondsFrom1970To2001;
    KRVDataManager::sharedManager().persistValue(KRVValue(now), jobMarkerKey());
  }
}

// Both times are in seconds since 2001. A marker of 1000 keeps the module off at 87399 (86399 s
// later) but no longer at 87400, exactly 24 hours later. A marker ahead of the present time gives
// a negative age and also keeps it off.
bool KRVAbstractModule::markerKeepsModuleOff(double markerSince2001, double nowSince2001) {
  return nowSince2001 - markerSince2001 < 24 * 3600.0;
}

}  // namespace kravik
