/*
 * Plays a host program for the reporter, with one entry point per scenario, and tells the driving
 * test what happened through lines on stdout. Each entry point calls InstallHost first, so that
 * the service root, transport and main-thread executor are in place before the reporter starts.
 * Work posted for the main thread waits in MainLoop until run() is called. As run() does not
 * return, whatever must happen later comes from a detached thread or an upload's callback. Lines
 * are flushed as they are printed, because _Exit, a crash or a kill would drop buffered output.
 */
#include "peer/host_program.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kravik/kravik.h"
#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_analytics_manager.h"
#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/krv_memory_monitor_manager.h"
#include "kravik/krv_module.h"
#include "kravik/krv_sdk_manager.h"
#include "kravik/krv_unexpected_exit_manager.h"

namespace host_peer {

namespace {

using namespace kravik;

constexpr const char* kTestAppId = "5d1e0c7a33";
constexpr const char* kTestVersion = "3.4.5.678";

// A first-in, first-out task queue that any thread may post to and one thread drains in run().
// Until run() is called, posted tasks just collect.
class MainLoop final : public KRVMainThreadExecutor {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_one();
  }
  bool isMainThread() const override { return std::this_thread::get_id() == main_; }

  // Sleeps while the queue is empty and runs one task per turn. With announce set, the line
  // follows the task, so a reader who sees it knows that the task has finished.
  [[noreturn]] void run(bool announce) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The lock is released by now, so a task may itself call post(); with the mutex still held
      // that would deadlock.
      task();
      if (announce) {
        std::printf("main-task\n");
        std::fflush(stdout);
      }
    }
  }

 private:
  // Taken when the object is built, so InstallHost has to be called on the thread that later calls
  // run(); otherwise isMainThread() would answer for the wrong thread.
  const std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// Call it on the main thread, before the reporter starts. Without ORBION_CRASH_URL the service
// root is left as it is. The host and the caller share the returned loop, and the caller decides
// whether to run it.
std::shared_ptr<MainLoop> InstallHost() {
  if (const char* root = std::getenv("ORBION_CRASH_URL")) KRVConstants::setServiceRoot(root);
  const char* ca = std::getenv("ORBION_CA_FILE");
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(ca ? ca : ""));
  auto loop = std::make_shared<MainLoop>();
  KRVHost::setMainThreadExecutor(loop);
  return loop;
}

void StartAsAProgramDoes() {
  KravikConfig config;
  config.blockMonitorEnable = true;
  // In the configuration too: jobs queued by the start (the start report)
  // may run before the version update below.
  config.version = kTestVersion;
  Kravik::startWithAppId(std::string(kTestAppId), &config);
  Kravik::updateAppVersion(std::string(kTestVersion));
}

// ---- the start report ----

class StartReportUpload : public KRVCommonUploadLogic {
 public:
  std::string persistFileKey() const override { return "com.brinmoor.kravik.userinfo"; }
  int64_t persistType() const override { return KRVPersistenceAnalytics; }
  std::string quorCMDString() const override { return "641"; }
  // The way out of the StartReport scenario, whose main thread stays in its loop. The exit status
  // is 0 for a refused upload too, so the printed digit alone carries the result.
  void reportSuccessed(bool accepted) override {
    std::printf("uploaded %d\n", accepted ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
  }
};

// Stands where the session-analytics module will be: when the manager
// enables it, it sends one summary of this start.
class StartReportModule final : public KRVAbstractModule {
 public:
  static KRVAbstractModule* shared() {
    // Allocated once and never deleted, so no destructor runs at exit while other threads may
    // still use the module.
    static auto* module = new StartReportModule;
    return module;
  }
  // The same name the factory is registered under in StartReport.
  std::string moduleName() const override { return "KRVAnalyticsManager"; }
  bool enableModule() override {
    auto package = std::make_shared<KRVUserInfoPackage>();
    package->type = 1;
    package->proceName = KRVBundle::currentBundle().processName();
    package->deviceId = KRVDevice::currentDevice().deviceIdentifier();
    KRVSummaryInfo summary;
    summary.startTime = KRVHelper::currentTimeStamp();
    summary.startType = 1;
    // The session id is the start time in decimal: a startTime of 1234 gives "1234".
    summary.sessionId = std::to_string(summary.startTime);
    summary.proceName = package->proceName;
    package->list = std::vector<KRVSummaryInfo>{summary};
    package->valueMap = KRVStringMap{{"A5", KRVDevice::currentDevice().cpuArch()},
                                     {"A24", KRVDevice::currentDevice().fullSystemVersion()},
                                     {"A23", KRVBundle::currentBundle().fullBundleVersion()}};
    auto job = std::make_shared<StartReportUpload>();
    job->setModel(package);
    return KRVLogicManager::sharedManager().addLogic(job);
  }
  bool disableModule() override { return true; }
};

// Crashes the program as its enabling begins.
class CrashingModule final : public KRVAbstractModule {
 public:
  static KRVAbstractModule* shared() {
    static auto* module = new CrashingModule;
    return module;
  }
  std::string moduleName() const override { return "KRVAnalyticsManager"; }
  bool enableModule() override {
    ::raise(SIGSEGV);
    // Reached only if raise() comes back, as it does when a signal handler returns.
    return false;
  }
};

}  // namespace

int SdkStart(const char* mode) {
  std::shared_ptr<MainLoop> loop = InstallHost();
  StartAsAProgramDoes();
  std::shared_ptr<const KRVQsvStrategy> strategy = KRVSDKManager::sharedManager()->strategy();
  // A missing strategy prints as "-" and 0, so a start below the crash limit without one reads
  // "started 0 - 0".
  std::printf("started %d %s %d\n", Kravik::isAppCrashedOnStartUpExceedTheLimit() ? 1 : 0,
              strategy ? strategy->url.c_str() : "-", strategy && strategy->enable ? 1 : 0);
  std::fflush(stdout);
  if (std::strcmp(mode, "loop") == 0) loop->run(true);
  // pause() returns after a handled signal, hence the loop around it.
  for (;;) ::pause();
}

int SdkStartCrash() {
  // Enabled before the crash module: the crash ends the program at once.
  KRVModule::registerFactory("KRVAnalyticsManager", &CrashingModule::shared);
  std::shared_ptr<MainLoop> loop = InstallHost();
  StartAsAProgramDoes();
  std::printf("started\n");
  std::fflush(stdout);
  std::_Exit(0);
}

int StartReport() {
  KRVModule::registerFactory("KRVAnalyticsManager", &StartReportModule::shared);
  std::shared_ptr<MainLoop> loop = InstallHost();
  StartAsAProgramDoes();
  // Unannounced, so no "main-task" lines mix with the upload's result.
  loop->run(false);
}

int AnalyticsStart(const char* version) {
  std::shared_ptr<MainLoop> loop = InstallHost();
  KRVRegisterSessionModules();
  KravikConfig config;
  config.blockMonitorEnable = true;
  if (std::strlen(version) > 0) config.version = std::string(version);
  Kravik::startWithAppId(std::string(kTestAppId), &config);
  // This wait comes before the polling below, since a count of zero says nothing about a job that
  // has not been added yet.
  KRVAnalyticsManager::sharedManager().waitForRecording();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (KRVLogicManager::sharedManager().operationCount() > 0) {
    // After 120 seconds of unfinished jobs the scenario gives up with status 3 and no "recorded"
    // line.
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  KRVEnvironmentInfo::sharedInfo()->applicationWillTerminateHandler();
  std::printf("recorded\n");
  std::fflush(stdout);
  std::_Exit(0);
}

int ExitWatch(const char* mode, const char* version) {
  std::shared_ptr<MainLoop> loop = InstallHost();
  KRVRegisterSessionModules();
  KRVUnexpectedExitManager& exits = KRVUnexpectedExitManager::sharedManager();
  exits.setReportDelay(std::chrono::milliseconds(100));
  KRVMemoryMonitorManager::sharedManager().setDumpMemoryInterval(50);
  const bool filtered = std::strcmp(mode, "crash-filtered") == 0;
  // "crash-filtered" sets both flags and "crash" sets this one alone; "end" and "kill" set
  // neither.
  const bool crash = std::strcmp(mode, "crash") == 0 || filtered;
  if (crash) KRVCrashCapture::setHelperPath("/nonexistent/kravik-crash-helper");
  KravikConfig config;
  config.unexpectedTerminatingDetectionEnable = true;
  // Its crash comes from a frame of this program's own.
  if (filtered) config.excludeModuleFilter = std::vector<std::string>{"kravik_test_peer"};
  config.version = std::string(version);
  Kravik::startWithAppId(std::string(kTestAppId), &config);
  const bool end = std::strcmp(mode, "end") == 0;
  // The waiting is done off the main thread, which must be free to run the loop: the marker posted
  // below would otherwise never be handled. The flags are copied in, and the thread shares
  // ownership of the loop.
  std::thread([&exits, loop, end, crash] {
    // Polls every 5 ms. Each call has its own 60 seconds, after which the whole process ends with
    // status 3.
    auto wait_for = [](const std::function<bool()>& done) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) std::_Exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    // The launch reaches the reporter through the main thread, as a
    // program's does; the marker queued after it tells when it was handled.
    KRVEnvironmentInfo::sharedInfo()->applicationDidFinishLaunchingHandler();
    // Shared with the posted task, so the flag lives as long as either side needs it.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    loop->post([handled] { handled->store(true); });
    wait_for([&] { return handled->load(); });
    bool reported = exits.waitForReport(std::chrono::seconds(60));
    // The report's upload (and the start's summary) sent before going on.
    wait_for([] { return KRVLogicManager::sharedManager().operationCount() == 0; });
    wait_for([] { return KRVMemoryMonitorManager::sharedManager().sampleCount() > 0; });
    std::printf("checked %d\n", reported ? 1 : 0);
    std::fflush(stdout);
    if (crash) ::raise(SIGSEGV);
    // In "kill" mode only this thread ends; the main thread keeps the process alive in its loop.
    if (!end) return;
    KRVEnvironmentInfo::sharedInfo()->applicationWillTerminateHandler();
    wait_for([&] { return exits.didRecored(); });
    std::printf("ended\n");
    std::fflush(stdout);
    std::_Exit(0);
  }).detach();
  loop->run(false);
}

int SessionStart() {
  std::shared_ptr<MainLoop> loop = InstallHost();
  KRVRegisterSessionModules();
  // What waits from the last run goes once the start is done, as in a
  // program, whose start ends well within the module's delay; a short
  // delay ran out within a start that the machine's load made slow, before
  // analytics listened.
  KRVCrashManager::sharedManager().setPendingDelay(std::chrono::hours(1));
  StartAsAProgramDoes();
  // The hour-long delay has done its work once the start has returned, so the pending report is
  // now sent by an explicit call.
  KRVCrashManager::sharedManager().setPendingDelay(std::chrono::milliseconds(0));
  KRVCrashManager::sharedManager().sendPendingCrashReport();
  std::printf("started %lld\n", static_cast<long long>(KRVAnalyticsManager::sharedManager().activeTimestamp()));
  std::fflush(stdout);
  // What analytics keeps in memory once it heard of a crash.
  std::thread([] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<KRVValue> kept = KRVDataManager::sharedManager().fetchValueForKey(kKRVLastSessionUseInfoKey);
      // An empty map counts as nothing heard yet, and polling goes on. If the 120 seconds run out,
      // the thread ends without printing.
      if (kept && kept->AsDictionary() && !kept->AsDictionary()->empty()) {
        std::string line = "analytics-heard";
        for (const auto& [key, value] : *kept->AsDictionary()) {
          // Values that are not strings show as "?": a map of a="1" and b=2 prints
          // "analytics-heard a=1 b=?".
          line += " " + key + "=" + (value.AsString() ? *value.AsString() : std::string("?"));
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();
  loop->run(false);
}

// Any mode other than "stored" acts as "never": the reporter handed in below returns without
// calling back.
int ReportTerminate(const char* mode) {
  std::shared_ptr<MainLoop> loop = InstallHost();
  bool stores = std::strcmp(mode, "stored") == 0;
  KRVSDKManager::sharedManager()->setTerminateStoreWait(std::chrono::milliseconds(500));
  StartAsAProgramDoes();
  // In place of the crash module's store, which the start installed.
  KRVCrashUserExceptionHandler::sharedHandler().setReporter(
      [stores](const KRVCrashUserException& exception, KRVCrashUserExceptionHandler::Stored stored) {
        if (!stores) return;  // a store that never answers
        // The stream is a temporary, closed at the end of this statement, so the file is written
        // out before stored(true) is called.
        std::ofstream(std::string(std::getenv("HOME")) + "/reported") << exception.name << "\n";
        stored(true);
      });
  Kravik::reportExceptionWithCategory(3, std::string("FatalCondition"), std::string("the peer gives up"),
                                      std::nullopt, std::nullopt, true);
  loop->run(false);
}

}  // namespace host_peer
