#pragma once

// Unexpected-exit detection: at a start, finds out whether the program's
// previous run ended without a crash and without leaving safely (killed,
// or the power went) and reports such an end as a reported exception named
// "SIGKILL", with the previous run's memory sample when the memory sampler
// ran. Three flags in the store carry the protocol from run to run: the
// run crashed (set by the crash helper; when it could not run, from the
// crash's record by the check, before it reads the flags), the run saw a
// low-memory warning, the run left safely (went inactive or terminated).
// They, and the machine's boot identity, are kept under the program's own
// keys, so the three programs sharing the store judge only their own runs.
//
// A start after a restart of the machine, after a version change or under
// a debugger judges nothing and leaves the flags "safe". Otherwise this
// run's flags become "unsafe" only after the report of the previous run is
// stored, so a run that ends early does not lose it.
//
// Threads: life-cycle and memory-warning notifications arrive on the
// thread that posts them; the state has a lock of its own. The report is
// handed to the reported-exception handler from a thread of its own after
// the report delay (5 s).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_sdk_rules.h"

namespace kravik {

inline constexpr const char* kKRVPersistentApplicationReceivedMemeoryWarningLastSession =
    "com.brinmoor.kravik.memoryWarningLastSession";
inline constexpr const char* kKRVPersistentApplicationExitedSafelyLastSession =
    "com.brinmoor.kravik.exitSafelyLastSession";
inline constexpr const char* kKRVPreviousSystemBootTimeKey = "com.brinmoor.kravik.previousSystemBootTimeKey";

class KRVUnexpectedExitManager : public KRVAbstractModule {
 public:
  using BootIdentitySource = std::function<std::optional<std::string>()>;

  static KRVUnexpectedExitManager& sharedManager();
  static KRVAbstractModule* constructInstance() { return &sharedManager(); }

  bool enableModule() override;
  bool disableModule() override;
  std::string moduleName() const override { return kKRVUnexpectedExitModule; }

  // Life-cycle event 1-6 (the environment module's lastEvent).
  void receivedEvent(int64_t event);
  void didReceiveMemoryWarning();
  void checkUnexpectedExit();
  bool isCausedBySystemReboot();
  void leavingAppSafely();
  void reportUnexpectExit(bool memoryWarning);

  bool didChecked() const;
  bool didRecored() const;
  bool didLogLowMemoryWarning() const;

  // The wait before the report is handed over (5 s; tests shorten it).
  void setReportDelay(std::chrono::milliseconds delay);
  // Where the machine's boot identity comes from (the kernel's boot id; tests).
  void setBootIdentitySource(BootIdentitySource source);
  // Waits until a check of this process has run (judged or reset) and its
  // report, if it made one, was handed over and answered. True when a
  // report was stored.
  bool waitForReport(std::chrono::milliseconds limit);

 private:
  enum class ReportState { kNone, kPending, kStored, kFailed };

  KRVUnexpectedExitManager() = default;
  void resetToUnsafe();
  // Makes the report and hands it over after the delay; false when this
  // process made one already.
  bool scheduleReport(bool memoryWarning);
  void reportStored(bool stored);
  void checkEnded();
  static std::string key(const char* name);

  mutable std::mutex mutex_;
  std::condition_variable report_done_;
  bool did_checked_ = false;
  bool did_recored_ = false;
  bool did_log_low_memory_warning_ = false;
  bool version_change_handled_ = false;
  uint64_t checks_ = 0;  // checks run to their end (judged or reset)
  ReportState report_state_ = ReportState::kNone;
  std::chrono::milliseconds report_delay_{5000};
  BootIdentitySource boot_identity_;
  uint64_t lifecycle_token_ = 0, memory_token_ = 0;
};

}  // namespace kravik
