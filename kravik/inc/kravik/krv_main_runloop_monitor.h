#pragma once

// The freeze monitor: watches the host's main loop from the thread
// "MainRunloopMonitor" and reports a freeze when the loop stays too long
// in one pass, or one event takes too long, with the stacks of all
// threads (a "103" report kept by the freeze-report job and sent by the
// next start's pending one).
//
// The host feeds it: the main loop's activities through KRVHost's
// activity source, and, where it can see them, the start and end of each
// event it dispatches (eventBegan / eventEnded, main thread, constant
// work). Times come from the monotonic clock.
//
// Threads: enable and disable on any thread (the SDK manager's); the
// activity observer and the event hooks on the host's main thread (they
// only store and count); the ticks, the snapshots and the report built on
// the monitor thread; the report stored and sent on the job queue;
// strategy updates on the store's subscription thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_crash_scene.h"
#include "kravik/krv_freeze_rules.h"
#include "kravik/quor_structs.h"

namespace kravik {

class KRVMainRunloopMonitorManager : public KRVAbstractModule {
 public:
  static KRVMainRunloopMonitorManager& sharedManager();
  // The module table's factory (the class's construction operation).
  static KRVAbstractModule* constructSelector() { return &sharedManager(); }

  std::string moduleName() const override;
  bool enableModule() override;
  bool disableModule() override;

  void start();
  void stop();
  // A new strategy (the store's subscription); its "B3" in range sets the threshold.
  void updateStrategy(const std::optional<KRVQsvStrategy>& strategy);
  // Queues, after the pending delay (4 s), a freeze job without a report,
  // which sends the freeze reports earlier runs kept.
  void sendPendingData();

  double runloopTimeoutThreshold() const { return threshold_ms_.load(); }
  void setRunloopTimeoutThreshold(double milliseconds) { threshold_ms_.store(milliseconds); }
  bool isMonitoring() const;

  // The freeze report of a snapshot; nothing without one.
  std::optional<KRVExceptionUpload> packageModelFromCrashReport(const std::optional<KRVCrashReport>& record) const;
  // Builds one freeze report of all threads and queues its job; the main
  // thread's stack is `frozenMainStack` when given (the one the freeze was
  // seen in), else taken now.
  void dumpAllThreadCallStackSymbols(const std::optional<std::vector<uint64_t>>& frozenMainStack = std::nullopt);

  // The host's event dispatch, on its main thread.
  static void eventBegan();
  static void eventEnded();

  // For tests and the test programs, before the start: the pending job's
  // delay (4 s).
  static void setPendingDelay(std::chrono::milliseconds delay);

 private:
  struct Watch;
  KRVMainRunloopMonitorManager();
  void addRunloopObserver();
  void removeRunloopObserver();
  void startMonitorThread();
  void stopMonitorThread();
  void monitorThreadRun(const std::shared_ptr<Watch>& watch);
  // The report step of a tick that found a freeze; false ends the thread.
  // `stillFrozen` says, after the look, whether the freeze lasted through it.
  bool reportFreeze(const std::function<bool()>& stillFrozen);

  std::atomic<double> threshold_ms_{kKRVFreezeDefaultThresholdMs};
  mutable std::mutex mutex_;  // watch_, thread_, subscriber_
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
  std::shared_ptr<class KRVFreezeStrategyFollower> subscriber_;
  // Only the monitor thread touches it.
  std::string runloop_timeout_event_;
  std::atomic<bool> generating_{false};
  std::mutex pending_mutex_;
  bool exiting_ = false;  // the process ends: the pending job stays unqueued
};

}  // namespace kravik
