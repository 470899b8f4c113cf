/*
 * Judges at start how the previous run ended and reports it as killed when it neither crashed nor
 * recorded a safe exit. Enabling the module registers for lifecycle and memory notifications and
 * runs the check, which reads the stored flags, schedules at most one delayed report and sets the
 * flags anew for this run. Later notifications update those flags for the next start to judge. The
 * mutex guards the state in memory; the flags live in the data manager.
 */
#include "kravik/krv_unexpected_exit_manager.h"

#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_memory_monitor_manager.h"
#include "kravik/krv_unexpected_exit_rules.h"
#include "kravik/krv_user_exception.h"
#include "kravik/krv_worker_pool.h"

namespace kravik {

namespace {

// An absent value, or one that is neither boolean nor integer, reads as false; an integer reads as
// true when it is not zero.
bool StoredExitFlag(const std::string& key) {
  std::optional<KRVValue> value = KRVDataManager::sharedManager().fetchValueForKey(key);
  if (!value) return false;
  if (const bool* flag = value->AsBoolean()) return *flag;
  if (const int64_t* integer = value->AsInteger()) return *integer != 0;
  return false;
}

}  // namespace

KRVUnexpectedExitManager& KRVUnexpectedExitManager::sharedManager() {
  // Kept for the process: observers and the delayed report reach it until the end.
  static KRVUnexpectedExitManager* manager = new KRVUnexpectedExitManager;
  return *manager;
}

std::string KRVUnexpectedExitManager::key(const char* name) { return KRVDataManager::programScopedKey(name); }

bool KRVUnexpectedExitManager::enableModule() {
  if (isEnabled()) return true;
  setJobFinished(false);
  KRVNotificationCenter& center = KRVNotificationCenter::defaultCenter();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A token other than zero means the observer is registered, so enabling again does not add a
    // second one.
    if (lifecycle_token_ == 0) {
      lifecycle_token_ = center.addObserver(kApplicationLifecycleChangedNotification, [](const std::string&,
                                                                                          const void* sender) {
        // The cast is not checked: the sender of this notification has to be a KRVEnvironmentInfo
        // or null, and null falls back to the shared one.
        const auto* info = static_cast<const KRVEnvironmentInfo*>(sender);
        int64_t event = info != nullptr ? info->lastEvent() : KRVEnvironmentInfo::sharedInfo()->lastEvent();
        KRVUnexpectedExitManager::sharedManager().receivedEvent(event);
      });
    }
    if (memory_token_ == 0) {
      memory_token_ = center.addObserver(kApplicationDidReceivedMemoryWarningNotification,
                                         [](const std::string&, const void*) {
                                           KRVUnexpectedExitManager::sharedManager().didReceiveMemoryWarning();
                                         });
    }
  }
  // Enabled before the check runs: checkUnexpectedExit() asks isEnabled() both before it reports
  // and before it resets the flags, and would do neither.
  setEnable(true);
  checkUnexpectedExit();
  setJobFinished(true);
  return true;
}

bool KRVUnexpectedExitManager::disableModule() {
  if (!isEnabled()) return true;
  setJobFinished(false);
  uint64_t lifecycle = 0, memory = 0;
  {
    // The tokens are taken under the lock but the observers are removed outside it, because their
    // callbacks lock the same mutex. The zeros left behind let a later enableModule() register
    // again.
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(lifecycle, lifecycle_token_);
    std::swap(memory, memory_token_);
  }
  KRVNotificationCenter& center = KRVNotificationCenter::defaultCenter();
  if (lifecycle != 0) center.removeObserver(lifecycle);
  if (memory != 0) center.removeObserver(memory);
  setEnable(false);
  setJobFinished(true);
  return true;
}

void KRVUnexpectedExitManager::receivedEvent(int64_t event) {
  if (event == 1 || event == 6) {
    if (!didRecored()) leavingAppSafely();
  } else if (event == 2 || event == 3) {
    // A check that ended in a reset to safe has not judged, so these events run it again. By then
    // a reboot's identity is stored and a version change is marked as handled; with no debugger
    // attached the second check judges, finds the safe exit and marks this run as unsafe.
    if (!didChecked()) checkUnexpectedExit();
  }
}

bool KRVUnexpectedExitManager::didChecked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return did_checked_;
}

bool KRVUnexpectedExitManager::didRecored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return did_recored_;
}

bool KRVUnexpectedExitManager::didLogLowMemoryWarning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return did_log_low_memory_warning_;
}

// A report already scheduled keeps the delay it was given; the new one counts for a later
// scheduleReport().
void KRVUnexpectedExitManager::setReportDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  report_delay_ = delay;
}

// An empty source brings back KRVReadBootIdentity().
void KRVUnexpectedExitManager::setBootIdentitySource(BootIdentitySource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  boot_identity_ = std::move(source);
}

// Asking also records: an identity that differs from the stored one is written at once, so the
// next call in the same boot finds them equal and answers false.
bool KRVUnexpectedExitManager::isCausedBySystemReboot() {
  BootIdentitySource source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the source runs without the lock held.
    source = boot_identity_;
  }
  std::optional<std::string> current = source ? source() : KRVReadBootIdentity();
  KRVDataManager& store = KRVDataManager::sharedManager();
  const std::string stored_key = key(kKRVPreviousSystemBootTimeKey);
  std::optional<KRVValue> stored_value = store.fetchValueForKey(stored_key);
  std::optional<std::string> stored;
  if (stored_value && stored_value->AsString()) stored = *stored_value->AsString();
  KRVRebootCheck check = KRVCheckReboot(current, stored);
  // storeIdentity is set only when current holds a text that is not empty, so the dereference is
  // valid.
  if (check.storeIdentity) store.persistValue(KRVValue(*current), stored_key);
  return check.rebooted;
}

void KRVUnexpectedExitManager::checkUnexpectedExit() {
  // The crashed flag is the crash helper's to store; a crash whose helper
  // could not run left only its record, which the crash module takes up
  // seconds later. Taken up here first, it stores the flag before it is
  // read: else that run, crashed, would count as killed.
  KRVProcessPendingCrashRecords(KRVDataManager::sharedManager(), KRVCrashCapture::recordFolder());
  KRVExitCheckInput input;
  input.rebooted = isCausedBySystemReboot();
  {
    // Each program keeps the first answer of its start (the analytics module
    // asks too): a re-check in the same process sees the version recorded.
    std::lock_guard<std::mutex> lock(mutex_);
    input.versionChanged = KRVBundle::currentBundle().versionChangedAtStart() && !version_change_handled_;
  }
  input.debuggerAttached = KRVHelper::isDebuggerAttached();
  KRVDataManager& store = KRVDataManager::sharedManager();
  KRVExitCheckStep step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    input.alreadyChecked = did_checked_;
    // Deciding and marking happen under one lock: of two threads that check at the same time, one
    // judges and the other gets kAlreadyChecked.
    step = KRVDecideExitCheck(input);
    if (step == KRVExitCheckStep::kJudge) did_checked_ = true;
    // versionChangedAtStart() keeps its answer for the whole process, so without this mark each
    // later check would reset again and none would judge.
    if (step == KRVExitCheckStep::kResetToSafe && input.versionChanged) version_change_handled_ = true;
  }
  if (step == KRVExitCheckStep::kAlreadyChecked) return;
  if (step == KRVExitCheckStep::kResetToSafe) {
    // The destructor counts the check as ended when this branch is left, also by an exception, so
    // that waitForReport() does not sit out its limit for a report that will not come.
    struct Counted {
      KRVUnexpectedExitManager* self;
      ~Counted() { self->checkEnded(); }
    } counted{this};
    auto yes_no = [](bool b) { return std::string(b ? "1" : "0"); };
    KRVDebugPrint("[Kravik][Debug] stop unexpected exit check and reset to default version " +
                  yes_no(input.versionChanged) + " reboot " + yes_no(input.rebooted) + " debugger " +
                  yes_no(input.debuggerAttached) + " simulator 0");
    // The flags are written as after a clean run: no crash, no memory warning, a safe exit. The
    // next check that judges then finds nothing to report.
    store.batchSave({{key(kKRVPersistentApplicationExitedSafelyLastSession), KRVValue(true)},
                     {key(kKRVPersistentApplicationReceivedMemeoryWarningLastSession), KRVValue(false)},
                     {key(kKRVCrashedLastSessionKey), KRVValue(false)}},
                    true, [](const std::optional<KRVError>& error) {
                      if (error) KRVDebugPrint("[Kravik][Debug] " + error->description);
                    });
    return;
  }
  const std::string crashed_key = key(kKRVCrashedLastSessionKey);
  const bool crashed = StoredExitFlag(crashed_key);
  // Cleared once read, since the flag speaks for one run: left set, it would hide an unexpected
  // end at the next start.
  store.persistValue(KRVValue(false), crashed_key);
  bool reporting = false;
  if (!crashed && isEnabled()) {
    // Both flags are read before resetToUnsafe() below writes over them.
    const bool memory_warning = StoredExitFlag(key(kKRVPersistentApplicationReceivedMemeoryWarningLastSession));
    const bool exited_safely = StoredExitFlag(key(kKRVPersistentApplicationExitedSafelyLastSession));
    if (KRVIsUnexpectedExit(crashed, exited_safely)) reporting = scheduleReport(memory_warning);
  }
  // With a report on its way this run counts as unsafe only once the
  // report is stored: a run that ends before that leaves the flags as they
  // are, and the next start reports the same end.
  if (isEnabled() && !reporting) resetToUnsafe();
  // Comes after scheduleReport() has set the state to pending, so a waiter woken here goes on
  // waiting for the report.
  checkEnded();
}

void KRVUnexpectedExitManager::checkEnded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++checks_;
  }
  report_done_.notify_all();
}

// Takes the mutex itself, so a caller must not hold it. In a run that has recorded nothing yet it
// writes false for both flags, the state a kill leaves behind; in one that has already left safely
// it writes true for the first.
void KRVUnexpectedExitManager::resetToUnsafe() {
  std::lock_guard<std::mutex> lock(mutex_);
  KRVDebugPrint("[Kravik][Debug] reset unexpected exit status");
  // What this run has recorded already (it left safely or saw a warning
  // while its report was on the way) is kept.
  KRVDataManager::sharedManager().batchSave(
      {{key(kKRVPersistentApplicationExitedSafelyLastSession), KRVValue(did_recored_)},
       {key(kKRVPersistentApplicationReceivedMemeoryWarningLastSession), KRVValue(did_log_low_memory_warning_)}},
      true, [](const std::optional<KRVError>& error) {
        if (error) KRVPrint("[Kravik][Error] " + error->description);
      });
}

// did_recored_ is set only after a write without error, so that the next leaving event tries a
// failed write again.
void KRVUnexpectedExitManager::leavingAppSafely() {
  if (!isEnabled()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (did_recored_) return;
  KRVDataManager::sharedManager().saveValue(KRVValue(true), key(kKRVPersistentApplicationExitedSafelyLastSession),
                                            true, [this](const std::optional<KRVError>& error) {
                                              if (!error) did_recored_ = true;
                                            });
}

// The first warning of a run is stored and the rest are ignored, so repeated warnings cost no
// further writes. The stored flag adds a line to the report's reason at the next start.
void KRVUnexpectedExitManager::didReceiveMemoryWarning() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (did_log_low_memory_warning_) return;
  KRVDataManager::sharedManager().persistValue(KRVValue(true),
                                               key(kKRVPersistentApplicationReceivedMemeoryWarningLastSession));
  did_log_low_memory_warning_ = true;
}

void KRVUnexpectedExitManager::reportUnexpectExit(bool memoryWarning) { scheduleReport(memoryWarning); }

// True only for the call that takes the state from none to pending. The state does not return to
// none, so a failed report is not tried again in this process.
bool KRVUnexpectedExitManager::scheduleReport(bool memoryWarning) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (report_state_ != ReportState::kNone) return false;  // once per process
    report_state_ = ReportState::kPending;
    delay = report_delay_;
  }
  KRVDebugPrint("[Kravik][Info] SIGKILL detected for previous session");
  KRVDebugPrint("[Kravik][Debug] report unexpected exit crash");
  // Made now and not in the delayed task, so the time it carries is that of the detection.
  KRVCrashUserException exception = KRVCrashUserException::exceptionWithCategory(3, "SIGKILL");
  exception.reason = KRVUnexpectedExitReason(memoryWarning);
  exception.userCallStack = std::vector<std::string>();
  KRVMemoryMonitorManager& memory = KRVMemoryMonitorManager::sharedManager();
  if (memory.isEnabled()) {
    // extraInfo stays unset when the monitor is off or has no sample of the previous run.
    if (std::optional<std::string> sample = memory.previousRunSample()) {
      exception.extraInfo = std::map<std::string, std::string>{{kKRVPersistentAppMemoryInfo, *sample}};
    }
  }
  // The exception is captured by value because the task runs after this call has returned.
  KRVWorkerPool::shared().after(delay, [exception] {
    KRVCrashUserExceptionHandler::sharedHandler().reportUserException(
        exception, [](bool stored) { KRVUnexpectedExitManager::sharedManager().reportStored(stored); });
  });
  return true;
}

void KRVUnexpectedExitManager::reportStored(bool stored) {
  if (stored && isEnabled()) {
    // Runs before the state changes and outside the lock, which it takes itself: a waiter that
    // sees kStored knows that the reset has been asked for.
    resetToUnsafe();
  } else if (!stored) {
    KRVPrint("[Kravik][Error] the report of an unexpected exit was not stored; the flags stay for the next start");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_state_ = stored ? ReportState::kStored : ReportState::kFailed;
  }
  report_done_.notify_all();
}

// At least one check has to have ended, since before it the state is kNone and would pass for
// finished. False covers a report that failed, one still pending at the limit, and no report at
// all.
bool KRVUnexpectedExitManager::waitForReport(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  report_done_.wait_for(lock, limit, [this] { return checks_ > 0 && report_state_ != ReportState::kPending; });
  return report_state_ == ReportState::kStored;
}

}  // namespace kravik
