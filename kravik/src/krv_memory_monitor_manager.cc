#include "kravik/krv_memory_monitor_manager.h"

#include <pthread.h>

#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"

namespace kravik {

KRVMemoryMonitorManager& KRVMemoryMonitorManager::sharedManager() {
  // Kept for the process: the crash notification may reach it until the end.
  static KRVMemoryMonitorManager* manager = new KRVMemoryMonitorManager;
  return *manager;
}

std::string KRVMemoryMonitorManager::storeKey() { return KRVDataManager::programScopedKey(kKRVPersistentAppMemoryInfo); }

std::optional<std::string> KRVMemoryMonitorManager::storedSample() {
  std::optional<KRVValue> value = KRVDataManager::sharedManager().fetchValueForKey(storeKey());
  if (!value || !value->AsString()) return std::nullopt;
  return *value->AsString();
}

bool KRVMemoryMonitorManager::enableModule() {
  if (isEnabled()) return true;
  setJobFinished(false);
  std::optional<std::string> previous = storedSample();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!previous_taken_) {
      previous_taken_ = true;
      previous_sample_ = std::move(previous);
    }
    if (crashed_token_ == 0) {
      crashed_token_ = KRVNotificationCenter::defaultCenter().addObserver(
          kKravikCrashedNotification,
          [](const std::string&, const void* lastRun) {
            // A notice is of an earlier run's crash: this run's sampling goes on.
            if (lastRun == nullptr) KRVMemoryMonitorManager::sharedManager().applicationDidCrashed();
          });
    }
  }
  start();
  setEnable(true);
  setJobFinished(true);
  return true;
}

bool KRVMemoryMonitorManager::disableModule() {
  if (!isEnabled()) return true;
  setJobFinished(false);
  stop();
  setEnable(false);
  setJobFinished(true);
  return true;
}

std::optional<std::string> KRVMemoryMonitorManager::previousRunSample() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return previous_sample_;
}

double KRVMemoryMonitorManager::dumpMemoryInterval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interval_ms_;
}

void KRVMemoryMonitorManager::setDumpMemoryInterval(double milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  interval_ms_ = milliseconds;
}

bool KRVMemoryMonitorManager::isSampling() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timer_.joinable();
}

uint64_t KRVMemoryMonitorManager::sampleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

void KRVMemoryMonitorManager::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (timer_.joinable()) return;
  stopping_ = false;
  // A zero or negative interval would spin: one sample per millisecond at most.
  auto interval = std::chrono::milliseconds(std::max<int64_t>(1, static_cast<int64_t>(interval_ms_)));
  timer_ = std::thread([this, interval] { run(interval); });
}

void KRVMemoryMonitorManager::stop() {
  std::thread timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!timer_.joinable()) return;
    stopping_ = true;
    timer = std::move(timer_);
  }
  wake_.notify_all();
  if (timer.get_id() == std::this_thread::get_id()) {
    timer.detach();
  } else {
    timer.join();
  }
  KRVDebugPrint("[Kravik][Info] MemoryMonitorThread is canceled");
}

void KRVMemoryMonitorManager::run(std::chrono::milliseconds interval) {
  ::pthread_setname_np(::pthread_self(), "kravik.memory");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    // Once a crash is being captured the last sample before it stays (no
    // observer runs in a crashing process; the capture's flag is read here).
    if (KRVCrashCapture::hasCrashIncident()) break;
    std::optional<std::string> sample = KRVDevice::currentDevice().getProcessMemoryInfo();
    // A missing sample stores nothing: the last good one stays.
    if (sample) KRVDataManager::sharedManager().saveValue(KRVValue(*sample), storeKey(), true, {});
    lock.lock();
    if (sample) ++samples_;
    wake_.wait_for(lock, interval, [this] { return stopping_; });
  }
}

}  // namespace kravik
