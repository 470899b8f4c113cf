#include "kravik/krv_main_runloop_monitor.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "kravik/krv_block_logic.h"
#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_log_masking.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/krv_sdk_manager.h"
#include "kravik/krv_sdk_rules.h"
#include "kravik/krv_worker_pool.h"

namespace kravik {

namespace {

// Written by the host's main thread around each event it dispatches, read
// by the monitor thread; a stale read only moves a detection by one tick.
std::atomic<bool> g_freeze_event_started{false};
std::atomic<int64_t> g_freeze_event_start_us{0};
// Set before the monitor is made, so not one of its members.
std::atomic<int64_t> g_freeze_pending_delay_ms{4000};

int64_t FreezeMonotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::optional<KRVQsvStrategy> FreezeStrategyOf(const std::optional<KRVValue>& value) {
  KRVQsvStrategy strategy;
  if (!value || !value->AsData() || !strategy.unarchive(*value->AsData())) return std::nullopt;
  return strategy;
}

}  // namespace

// What the activity observer and the monitor thread share: the thread
// keeps it alive after the observer is gone. The activities are counted,
// and the monitor looks at the count once a tick: a loop that turns
// thousands of times a second (a peer's messages one at a time) woke the
// monitor thread at each turn, a tenth of what such a stream cost the
// program, where a look per tick tells the same (a freeze is seen at most
// a tick later).
struct KRVMainRunloopMonitorManager::Watch {
  std::atomic<uint64_t> activity{0};
  std::atomic<uint64_t> activities{0};
  std::atomic<bool> observerGone{false};
  std::atomic<bool> canceled{false};
};

class KRVFreezeStrategyFollower final : public KRVDataManagerKVOProtocol {
 public:
  void dataManagerNotifyValue(const std::optional<KRVValue>& value, const std::string& key) override {
    // The strategy's archive holds its encryption keys: shown as the
    // store's own lines show a value.
    KRVDebugPrint("[Kravik][Debug] \n=========================KVO==========================\nvalue:   " +
                  (value ? KRVLoggableValue(key, *value) : std::string("(null)")) + "\n\nkey:  " + key +
                  "\n=========================KVO==========================\n");
    KRVMainRunloopMonitorManager& manager = KRVMainRunloopMonitorManager::sharedManager();
    if (key != kKRVStrategyStoreKey || !value || !manager.isEnabled()) return;
    if (std::optional<KRVQsvStrategy> strategy = FreezeStrategyOf(value)) manager.updateStrategy(strategy);
  }
};

KRVMainRunloopMonitorManager& KRVMainRunloopMonitorManager::sharedManager() {
  // Never destroyed: its thread and queued jobs may reach it until the end.
  static KRVMainRunloopMonitorManager* manager = [] {
    auto* made = new KRVMainRunloopMonitorManager;
    std::atexit([] {
      KRVMainRunloopMonitorManager& m = KRVMainRunloopMonitorManager::sharedManager();
      std::lock_guard<std::mutex> lock(m.pending_mutex_);
      m.exiting_ = true;
    });
    return made;
  }();
  return *manager;
}

KRVMainRunloopMonitorManager::KRVMainRunloopMonitorManager() {
  std::optional<KRVQsvStrategy> stored =
      FreezeStrategyOf(KRVDataManager::sharedManager().fetchValueForKey(kKRVStrategyStoreKey));
  threshold_ms_.store(KRVFreezeThresholdAtStart(stored ? stored->valueMap : std::nullopt,
                                                KRVSDKManager::sharedManager()->config().monitorTimeout));
}

std::string KRVMainRunloopMonitorManager::moduleName() const { return kKRVFreezeModule; }

bool KRVMainRunloopMonitorManager::enableModule() {
  if (isEnabled()) return true;
  setJobFinished(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!subscriber_) subscriber_ = std::make_shared<KRVFreezeStrategyFollower>();
    KRVDataManager::sharedManager().addSubscriber(subscriber_, kKRVStrategyStoreKey);
  }
  start();
  sendPendingData();
  setEnable(true);
  setJobFinished(true);
  return true;
}

bool KRVMainRunloopMonitorManager::disableModule() {
  if (!isEnabled()) return true;
  setJobFinished(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscriber_) KRVDataManager::sharedManager().removeSubscriber(subscriber_, std::string(kKRVStrategyStoreKey));
  }
  stop();
  setEnable(false);
  setJobFinished(true);
  return true;
}

void KRVMainRunloopMonitorManager::start() {
  addRunloopObserver();
  startMonitorThread();
}

void KRVMainRunloopMonitorManager::stop() {
  stopMonitorThread();
  removeRunloopObserver();
}

void KRVMainRunloopMonitorManager::updateStrategy(const std::optional<KRVQsvStrategy>& strategy) {
  setJobFinished(false);
  if (strategy) {
    KRVDebugPrint("[Kravik][Debug] Update strategy: " + KRVLoggableStrategy(*strategy));
    threshold_ms_.store(KRVFreezeThresholdFromStrategy(strategy->valueMap, threshold_ms_.load()));
  }
  setJobFinished(true);
}

void KRVMainRunloopMonitorManager::sendPendingData() {
  const auto delay = std::chrono::milliseconds(g_freeze_pending_delay_ms.load());
  KRVWorkerPool::shared().after(delay, [this] {
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      if (exiting_) return;
    }
    KRVDebugPrint("[Kravik][Info] Send pending data");
    KRVLogicManager::sharedManager().addLogic(KRVBlockLogic::initWithExceptionModel(std::nullopt));
  });
}

bool KRVMainRunloopMonitorManager::isMonitoring() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable();
}

void KRVMainRunloopMonitorManager::addRunloopObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (watch_) {
    KRVPrint("[Kravik][Error] _runloopObserver has exist!");
    return;
  }
  KRVDebugPrint("[Kravik][Debug] Start runloop observer");
  auto watch = std::make_shared<Watch>();
  if (std::shared_ptr<KRVMainLoopActivitySource> source = KRVHost::mainLoopActivitySource()) {
    source->setObserver([watch](uint64_t activity) {
      watch->activity.store(activity, std::memory_order_relaxed);
      watch->activities.fetch_add(1, std::memory_order_release);
    });
  } else {
    // Without the host's loop only its events can be timed.
    KRVPrint("[Kravik][Warning] the host gave no main-loop activity source");
  }
  watch_ = std::move(watch);
}

void KRVMainRunloopMonitorManager::removeRunloopObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!watch_) return;
  KRVDebugPrint("[Kravik][Debug] Stop runloop observer");
  if (std::shared_ptr<KRVMainLoopActivitySource> source = KRVHost::mainLoopActivitySource()) source->setObserver(nullptr);
  watch_->observerGone.store(true);
  watch_.reset();
}

void KRVMainRunloopMonitorManager::startMonitorThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) {
    KRVPrint("[Kravik][Error] _monitorThread has exist!");
    return;
  }
  if (!watch_) return;
  KRVDebugPrint("[Kravik][Debug] Start monitor thread");
  std::shared_ptr<Watch> watch = watch_;
  thread_ = std::thread([this, watch] { monitorThreadRun(watch); });
  // Named before this returns (thread names hold 15 characters).
  ::pthread_setname_np(thread_.native_handle(), std::string("MainRunloopMonitor").substr(0, 15).c_str());
}

void KRVMainRunloopMonitorManager::stopMonitorThread() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    KRVDebugPrint("[Kravik][Debug] Stop monitor thread");
    if (watch_) watch_->canceled.store(true);
    ending = std::move(thread_);
  }
  // It ends at its next pass, within a tick (or once a report it builds is queued).
  if (ending.get_id() == std::this_thread::get_id()) {
    ending.detach();
  } else {
    ending.join();
  }
}

void KRVMainRunloopMonitorManager::monitorThreadRun(const std::shared_ptr<Watch>& watch) {
  double duration = 0;
  uint64_t seen = watch->activities.load(std::memory_order_acquire);
  for (;;) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kKRVFreezeTickMs * 1000000;
    deadline.tv_sec += deadline.tv_nsec / 1000000000;
    deadline.tv_nsec %= 1000000000;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    const uint64_t now = watch->activities.load(std::memory_order_acquire);
    if (now != seen) {
      // The loop moved during the tick.
      seen = now;
      duration = 0;
    } else {
      if (watch->observerGone.load()) {
        watch->activity.store(0);
        return;
      }
      duration += kKRVFreezeTickMs;
      KRVFreezeTick tick;
      tick.activity = watch->activity.load(std::memory_order_relaxed);
      tick.durationMs = duration;
      tick.thresholdMs = threshold_ms_.load();
      tick.eventStart = g_freeze_event_started.load(std::memory_order_relaxed);
      tick.eventStartUs = g_freeze_event_start_us.load(std::memory_order_relaxed);
      tick.nowUs = FreezeMonotonicUs();
      const KRVFreezeCause cause = KRVFreezeCheck(tick);
      if (cause == KRVFreezeCause::kRunloop) {
        KRVDebugPrint("[Kravik][Info] check runloop time out " + std::to_string(tick.thresholdMs) + " vs " +
                      std::to_string(duration));
      } else if (cause == KRVFreezeCause::kEvent) {
        KRVDebugPrint("[Kravik][Info] check event time out " + std::to_string(tick.thresholdMs) + " vs " +
                      std::to_string(tick.eventStartUs / 1000000) + "." + std::to_string(tick.eventStartUs % 1000000));
      }
      // The loop may move on while the monitor takes its look: a look taken
      // after the freeze ended shows whatever the main thread did next.
      auto stillFrozen = [&watch, &tick, cause, seen] {
        if (cause == KRVFreezeCause::kRunloop) return watch->activities.load(std::memory_order_acquire) == seen;
        return g_freeze_event_started.load(std::memory_order_relaxed) &&
               g_freeze_event_start_us.load(std::memory_order_relaxed) == tick.eventStartUs;
      };
      if (cause != KRVFreezeCause::kNone && !reportFreeze(stillFrozen)) return;
    }
    if (watch->canceled.load()) return;
  }
}

bool KRVMainRunloopMonitorManager::reportFreeze(const std::function<bool()>& stillFrozen) {
  KRVCrashReporter& reporter = KRVCrashReporter::sharedReporter();
  if (reporter.hasCrashIncident()) {
    KRVDebugPrint("[Kravik][Debug] hasCrashIncident!");
    return false;
  }
  KRVDebugPrint("[Kravik][Info] Block, get callStack");
  std::optional<std::vector<uint64_t>> addresses = reporter.mainThreadCallStackReturnAddresses();
  if (!addresses) {
    KRVPrint("[Kravik][Error] Failed to dump call stack in main runloop monitor thread");
    return true;
  }
  KRVDebugPrint("[Kravik][Debug] callStackString = " + KRVJoinedReturnAddresses(*addresses));
  if (!stillFrozen()) return true;
  // One report for one frozen stack, however long it stays frozen.
  std::string key = KRVFrozenStackKey(*addresses);
  if (key == runloop_timeout_event_) return true;
  runloop_timeout_event_ = std::move(key);
  KRVDebugPrint("[Kravik][Debug] Need report");
  // The report shows the stack that was compared: by the time the other
  // threads are walked the main thread may have left it.
  dumpAllThreadCallStackSymbols(addresses);
  return true;
}

void KRVMainRunloopMonitorManager::dumpAllThreadCallStackSymbols(
    const std::optional<std::vector<uint64_t>>& frozenMainStack) {
  if (generating_.exchange(true)) return;
  setJobFinished(false);
  KRVDebugPrint("[Kravik][Info] Start dump all thread call stack");
  std::optional<KRVCrashReport> record = KRVCrashReporter::sharedReporter().allThreadCallStackSymbols();
  if (record && frozenMainStack && !record->threads.empty()) {
    // The main thread comes first in a snapshot.
    record->threads.front().stackFrames = KRVThreadBacktraceSymbolicate(*frozenMainStack);
  }
  std::optional<KRVExceptionUpload> model = packageModelFromCrashReport(record);
  generating_.store(false);
  // The module's own work (the snapshot) is done: storing and sending the
  // report is the job queue's, so a program that ends while the job stores
  // it does not keep the monitor off at its next start.
  setJobFinished(true);
  if (model) {
    KRVDebugPrint("[Kravik][Debug] Add KRVBlockLogic");
    KRVLogicManager::sharedManager().addLogic(KRVBlockLogic::initWithExceptionModel(std::move(model)));
  }
}

std::optional<KRVExceptionUpload> KRVMainRunloopMonitorManager::packageModelFromCrashReport(
    const std::optional<KRVCrashReport>& record) const {
  if (!record) return std::nullopt;
  KRVExceptionUpload model = KRVFreezeReportOf(
      *record, KRVCrashManager::sharedManager().isSymbolicationOnDeviceEnabled(), KRVHelper::generateUUID());
  KRVPrint("[Kravik][Error] quor_allStacks count: " + std::to_string(model.allStacks ? model.allStacks->size() : 0));
  return model;
}

void KRVMainRunloopMonitorManager::setPendingDelay(std::chrono::milliseconds delay) {
  g_freeze_pending_delay_ms.store(delay.count());
}

void KRVMainRunloopMonitorManager::eventBegan() {
  g_freeze_event_start_us.store(FreezeMonotonicUs(), std::memory_order_relaxed);
  g_freeze_event_started.store(true, std::memory_order_relaxed);
}

void KRVMainRunloopMonitorManager::eventEnded() { g_freeze_event_started.store(false, std::memory_order_relaxed); }

}  // namespace kravik
