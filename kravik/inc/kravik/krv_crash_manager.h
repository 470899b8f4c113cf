#pragma once

// The crash module: installs the crash handlers once per process, keeps the
// crash-time context ready (user, device, application key, versions,
// session, components; the log ring is fed by the logger), re-checks the
// handlers 100 times every 0.5 s after its start and at life-cycle changes,
// sends the reports kept from earlier runs 3 s after its start (turning any
// raw record the crash helper could not take into a report first), and
// turns reported exceptions into queued crash jobs.
//
// A crash itself is captured by async-signal-safe code into a raw record;
// the crash helper program (kravik-crash-helper) builds its report and runs
// the live crash job (willSendCrashReport) in its own process.
//
// Threads: enable, disable, start and stop on the host's thread that starts
// the reporter; the protect timer and the pending upload as timers of the
// reporter's shared workers; the handler checks under the manager's lock; reported
// exceptions on the reporting thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_sdk_rules.h"
#include "kravik/krv_crash_logic.h"
#include "kravik/krv_user_exception.h"
#include "kravik/quor_structs.h"

namespace kravik {

// Posted, with a KRVCrashedNotice as its sender, by the next start of a
// program whose last run crashed: the crashing process itself may run no
// observer (it is inside a signal handler, or past an uncaught exception
// with locks still held).
inline constexpr const char* kKravikCrashedNotification = "com.brinmoor.kravik.crashedNotification";

// The crash of a program's last run, as its next start learns it.
struct KRVCrashedNotice {
  int64_t crashTimeMs = 0;  // milliseconds since 1970; 0 when not known
  std::string name;
  std::optional<std::string> reason;
};
// Kept under the crashed program's own key (its bundle id, or its process
// name outside a bundle) by the crash helper, read by its next start.
inline constexpr const char* kKRVLastCrashExceptionKey = "com.brinmoor.kravik.lastCrashException";

class KRVCrashManager : public KRVAbstractModule {
 public:
  static constexpr uint64_t kProtectTicks = 100;
  static KRVCrashManager& sharedManager();
  // The module table's factory (the class's construction operation).
  static KRVAbstractModule* constructSelector() { return &sharedManager(); }

  std::string moduleName() const override;
  bool enableModule() override;
  bool disableModule() override;

  void startManager();
  void stopManager();
  void setExcludeModuleFilter(const std::vector<std::string>& filter);
  // Waits the pending delay, tells the host's delegate of the crash that
  // ended this program's last run, then sends what earlier runs left.
  void sendPendingCrashReport();
  // The last run's crash, once: the delegate hears its name and reason
  // (a crash's process cannot run the host's code, so its next start
  // does), and the crashed notification is posted with it.
  void announceLastCrash();
  // Queues a crash job; `stored` hears once whether the package was stored.
  void sendCrashReport(std::optional<KRVExceptionUpload> record, std::function<void(bool)> stored = {});
  // The live report: the job runs ahead of every other one while the
  // calling thread waits (bounded, the job queue's emergency execution).
  // `stored` hears once whether the package was stored; the job is
  // answered (it may still run when the wait ran out).
  std::shared_ptr<KRVCrashLogic> willSendCrashReport(const KRVExceptionUpload& record,
                                                     std::function<void(bool)> stored = {});
  std::shared_ptr<KRVCrashLogic> sendLiveCrashReport(const KRVExceptionUpload& record,
                                                     std::function<void(bool)> stored = {});
  // The report record of a reported exception.
  static KRVExceptionUpload exceptionUploadOf(const KRVCrashUserException& exception);
  // One check of the handlers (a timer tick when `fromTimer`).
  void protectHandler(bool fromTimer);
  void receivedEventNotification(int64_t lastEvent);
  void registerObservers();
  void unregisterObservers();
  bool isSymbolicationOnDeviceEnabled() const { return symbolication_.load(); }

  bool isInstalled() const { return installed_.load(); }
  bool didCrashed() const;
  uint64_t checkerCount() const { return checker_count_.load(); }
  // For tests: the pending upload's delay (3 s) and the timer's period (0.5 s).
  void setPendingDelay(std::chrono::milliseconds delay) { pending_delay_ms_.store(delay.count()); }
  void setProtectPeriod(std::chrono::milliseconds period) { protect_period_ms_.store(period.count()); }
  // Waits until the protect timer has stopped (tests).
  void waitForProtectTimer();
  // For tests: runs in the start between its reads of the stored values
  // the crash context keeps and its copy of them.
  static void setContextReadHook(std::function<void()> hook);

 private:
  KRVCrashManager() = default;
  void startProtectTimer();
  // Schedules the protect timer's tick due at `due` (under timer_mutex_ or
  // before the timer runs).
  void protectTick(std::chrono::steady_clock::time_point due);
  void endWaits();
  void wireCrashContext();

  std::mutex state_mutex_;  // enable/start/stop
  std::mutex check_mutex_;  // the handler checks
  std::atomic<bool> installed_{false};
  bool started_once_ = false;
  bool observer_registered_ = false;
  uint64_t observer_token_ = 0;
  std::atomic<bool> did_crashed_{false};
  std::atomic<bool> symbolication_{true};
  std::atomic<uint64_t> checker_count_{0};
  std::atomic<int64_t> pending_delay_ms_{3000};
  std::atomic<int64_t> protect_period_ms_{500};
  std::mutex timer_mutex_;
  std::condition_variable timer_changed_;
  bool timer_running_ = false;
  bool exiting_ = false;
};

}  // namespace kravik
