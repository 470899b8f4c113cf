#pragma once

// Session analytics: counts the program's starts (a cold start when the
// module is enabled, a hot start at each activation after a resignation),
// turns each into a start summary and queues a KRVAnalyticsLogic that adds
// it to the program's pending summaries and sends them with command 641.
// It also keeps the last foreground period for the next summary and for
// crash reports.
//
// The times belong to this program, so they are stored under its own keys
// (KRVDataManager::programScopedKey), and so is its package of pending
// summaries: the three programs sharing the store never see, replace or
// delete each other's.
//
// Threads: life-cycle events arrive on the host's main thread (or the
// thread that posts them); the state has a lock of its own. Summaries are
// made on the queue "com.brinmoor.kravik.analyticsQueue" from a snapshot
// taken with the event; the job runs on the job queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_sdk_rules.h"
#include "kravik/krv_analytics_rules.h"
#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_serial_queue.h"
#include "kravik/quor_structs.h"

namespace kravik {

struct KRVCrashedNotice;

inline constexpr const char* kKRVLaunchTimeKey = "com.brinmoor.kravik.launchtimeKey";
inline constexpr const char* kKRVActiveTimeKey = "com.brinmoor.kravik.activetimeKey";
inline constexpr const char* kKRVInActiveTimeKey = "com.brinmoor.kravik.inactivetimeKey";
inline constexpr const char* kKRVUserInfoFileKey = "com.brinmoor.kravik.userinfo";
inline constexpr const char* kKRVLastSessionUseInfoKey = "com.brinmoor.kravik.lastSessionUseInfo";
inline constexpr const char* kKRVCrashedNotification = "com.brinmoor.kravik.crashedNotification";

// The pending summaries of this program: the store key naming their file,
// and the file's name in the analytics folder.
std::string KRVAnalyticsPendingKey();
std::string KRVAnalyticsPendingFileName();

// The upload job of one summary (or of none: then only what is pending).
class KRVAnalyticsLogic : public KRVCommonUploadLogic {
 public:
  explicit KRVAnalyticsLogic(std::optional<KRVSummaryInfo> summary) : summary_(std::move(summary)) {}

  int64_t persistType() const override;
  std::string persistFileKey() const override { return KRVAnalyticsPendingKey(); }
  std::string persistFileName() const override { return KRVAnalyticsPendingFileName(); }
  std::string quorCMDString() const override { return "641"; }
  std::shared_ptr<const KRVQuorObject> quorModel() const override;
  bool shouldUpload() const override;
  void persistentSuccessed(bool success) override;
  void reportSuccessed(bool success) override;

  // The pending package, its summaries trimmed to the newest 50.
  static KRVUserInfoPackage userInfoPackage();
  // The nine device and program facts of a package.
  static KRVStringMap packageValueMap();

 private:
  std::optional<KRVSummaryInfo> summary_;
  mutable std::once_flag built_;
  mutable std::shared_ptr<const KRVUserInfoPackage> model_;
};

class KRVAnalyticsManager : public KRVAbstractModule {
 public:
  using Clock = std::function<KRVMoment()>;

  static KRVAnalyticsManager& sharedManager();
  static KRVAbstractModule* constructInstance() { return &sharedManager(); }

  bool enableModule() override;
  bool disableModule() override;
  std::string moduleName() const override { return "KRVAnalyticsManager"; }

  // Life-cycle event 1-6 (the environment module's lastEvent).
  void receivedEvent(int64_t event);
  // A crash: without a notice, of this process (the period ends now); with
  // one, of the last run, posted by this start (that run's period, ended at
  // the crash or at its resignation before, becomes the last completed one,
  // crashed). The last completed period is then kept in memory for reports.
  void applicationDidCrashed(const KRVCrashedNotice* lastRun = nullptr);
  KRVStringMap lastSessionUseInfo();

  bool isColdStart();
  bool isInProgress();
  int64_t launchTimestamp();
  int64_t activeTimestamp();
  int64_t inActiveTimestamp();

  // Replaces the clock (tests); the default reads the wall and monotonic clocks.
  void setClock(Clock clock);
  // Waits until the summaries of the events so far are made and their jobs queued.
  void waitForRecording();
  // Milliseconds since the module was enabled, by the monotonic clock.
  std::optional<int64_t> msSinceLaunch();

 private:
  struct Snapshot {
    KRVAnalyticsState state;
    KRVMoment active;
    KRVClosedPeriod previous;
    bool crashedLastSession = false;
  };

  KRVAnalyticsManager() = default;
  KRVMoment now();
  void setTime(KRVMoment& slot, const KRVMoment& moment, const char* key, const char* name, bool storeZero);
  void setLaunch(const KRVMoment& moment);
  void setActive(const KRVMoment& moment);
  void setInActive(const KRVMoment& moment);
  void recordPrevUseTime();
  void recordEvent();
  static std::optional<KRVSummaryInfo> createSummaryInfo(const Snapshot& snapshot);

  std::mutex mutex_;
  Clock clock_;
  KRVAnalyticsState state_;
  KRVMoment launch_, active_, inactive_;
  KRVClosedPeriod previous_;
  bool crashed_last_session_ = false;
  int64_t last_run_active_ = 0, last_run_inactive_ = 0;  // the stored times this run found
  uint64_t lifecycle_token_ = 0, crashed_token_ = 0;
  KRVSerialQueue record_queue_{"com.brinmoor.kravik.analyticsQueue"};
};

}  // namespace kravik
