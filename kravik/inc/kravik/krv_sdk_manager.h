#pragma once

// The reporter's process-wide manager: the start sequence (application id,
// the start-up crash counter, self-protection, configuration, identities,
// strategy, modules), strategy updates, the user information every report
// carries, and the exceptions the program reports itself.
//
// Threads: the start sequence, module switching and stop run on the
// calling thread (the program's main thread at launch); everything else on
// any thread. inProgress, crashedOverFlow and the user values hold the
// manager's lock; enabledModules has a lock of its own; modules, strategy
// and config are replaced and read as whole values. Strategy updates arrive
// on the thread that saved the strategy (an upload job's transport thread).
// The start-up counter's reset runs on the host's main thread five seconds
// after the start; reported exceptions are built on the manager's report
// queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kravik/krv_config.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_module.h"
#include "kravik/krv_sdk_rules.h"
#include "kravik/krv_serial_queue.h"
#include "kravik/krv_user_exception.h"
#include "kravik/krv_worker_pool.h"
#include "kravik/quor_structs.h"

namespace kravik {

// The host program's standard user defaults.
inline constexpr const char* kKRVCrashCountKey = "com.brinmoor.kravik.exitedonstartUplimitkey";
inline constexpr const char* kKRVInProgressKey = "com.brinmoor.kravik.sdk";
inline constexpr const char* kKRVSdkVersionKey = "com.brinmoor.kravik.sdkVer";
// The store.
inline constexpr const char* kKRVAppIdKey = "com.brinmoor.kravik.appid";
inline constexpr const char* kKRVUserIdKey = "com.brinmoor.kravik.userid";
inline constexpr const char* kKRVTagKey = "com.brinmoor.kravik.tag";
inline constexpr const char* kKRVUserKVKey = "com.brinmoor.kravik.userKV";

class KRVSDKManager : public KRVDataManagerKVOProtocol, public std::enable_shared_from_this<KRVSDKManager> {
 public:
  using UserValues = std::map<std::string, std::string>;

  static std::shared_ptr<KRVSDKManager> sharedManager();
  KRVSDKManager();
  ~KRVSDKManager() override;
  KRVSDKManager(const KRVSDKManager&) = delete;
  KRVSDKManager& operator=(const KRVSDKManager&) = delete;

  // ---- start and stop ----
  void startWithAppId(const std::optional<std::string>& appId, bool developmentDevice, const KRVSDKConfig& config);
  void start();
  void stop();
  bool isStarted() const { return started_.load(); }
  bool inProgress() const;
  bool isAppCrashedOnStartUpExceedTheLimit() const;
  KRVSDKConfig config() const;
  std::shared_ptr<const KRVQsvStrategy> strategy() const;
  std::vector<std::shared_ptr<KRVModule>> modules() const;
  std::vector<std::shared_ptr<KRVModule>> enabledModules() const;
  // The SDK version "2.5.2.1", and with "-OA" for people.
  static std::string sdkVersion();
  static std::string userFriendlyVersion();

  // ---- modules ----
  void constructModules();
  static std::vector<std::string> basicModules();
  bool shouldEnableModule(const std::string& className) const;
  std::shared_ptr<KRVModule> moduleWithClassName(const std::string& className) const {
    return KRVModule::initWithClass(className);
  }
  bool toggleModule(const std::shared_ptr<KRVModule>& module, bool enable);
  void updateModule(const std::shared_ptr<const KRVQsvStrategy>& strategy);
  std::shared_ptr<KRVModule> findModuleWithClass(const std::string& className) const;

  // ---- strategy ----
  void loadStrategy();
  static KRVQsvStrategy defaultStrategy();
  void dataManagerNotifyValue(const std::optional<KRVValue>& value, const std::string& key) override;

  // ---- user information ----
  void setUserInfo(const std::optional<std::string>& userId);
  std::string getUserInfo();
  void setTag(uint64_t tag);
  uint64_t currentTag();
  void setUserValue(const std::optional<std::string>& value, const std::optional<std::string>& key);
  std::optional<KRVValue::Dictionary> allUserValues();
  void updateAppVersion(const std::optional<std::string>& version);
  std::string deviceIdentify();
  void setStrategyRequestURL(const std::optional<std::string>& url);
  void setCrashRequestURL(const std::optional<std::string>& url);

  // ---- reported exceptions ----
  // With terminate: once the report is stored, or at the latest after the
  // terminate wait, the program ends with a failure status.
  void reportCustomizedException(uint64_t category, const std::string& name, const std::optional<std::string>& reason,
                                 const std::optional<std::vector<std::string>>& callStack,
                                 const std::optional<std::map<std::string, std::string>>& extraInfo,
                                 bool terminateApp);
  void reportException(const KRVException& exception);
  void reportError(const KRVError& error);
  static std::optional<std::vector<std::string>> fixCallStackSymbols(const std::vector<std::string>& lines,
                                                                     uint64_t skipFrame);
  // The calling thread's stack lines, numbered from 0 ("<n> <frame>").
  static std::vector<std::string> callStackSymbols();
  // How long a terminating report waits for the store (10 s).
  void setTerminateStoreWait(std::chrono::milliseconds wait) { terminate_wait_ms_.store(wait.count()); }
  // Waits until every queued report has been handed over (tests).
  void waitForReports();
  // Drops the start-up counter's reset if it has not run yet.
  void cancelPendingReset();

 private:
  // Clears inProgress and removes its marker (set by the start's first write).
  void endInProgress();
  // Writes what the start's storage batch kept, once.
  void closeStartBatch();
  // Self-protection: whether this start may go on, and whether the stored
  // SDK version is another one (reads only).
  KRVSelfProtectionDecision shouldEnableSDK() const;
  void scheduleCrashCountReset();
  void handOver(KRVCrashUserException exception, bool terminateApp);
  void addEnabled(const std::shared_ptr<KRVModule>& module);
  void removeEnabled(const std::shared_ptr<KRVModule>& module);

  mutable std::mutex mutex_;
  bool in_progress_ = false;
  bool crashed_overflow_ = false;
  std::mutex start_mutex_;
  std::atomic<bool> started_{false};
  std::atomic<bool> modules_started_{false};
  // The start's storage batch is open (the starting thread only).
  bool start_batch_open_ = false;
  mutable std::mutex modules_mutex_;  // modules_, strategy_, config_
  std::vector<std::shared_ptr<KRVModule>> modules_;
  std::shared_ptr<const KRVQsvStrategy> strategy_;
  KRVSDKConfig config_;
  mutable std::mutex enabled_mutex_;
  std::vector<std::shared_ptr<KRVModule>> enabled_modules_;
  std::atomic<int64_t> terminate_wait_ms_{10000};

  // The counter's reset, five seconds after the start (a timer of the
  // shared workers); a cancelled one never reaches the main thread.
  std::mutex reset_mutex_;
  bool reset_cancelled_ = false;
  bool reset_scheduled_ = false;
  std::optional<KRVWorkerPool::TimerId> reset_timer_;

  KRVSerialQueue report_queue_{"com.brinmoor.kravik.reportQueue"};
};

}  // namespace kravik
