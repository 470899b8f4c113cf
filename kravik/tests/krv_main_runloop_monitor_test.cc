// The freeze monitor in this process, fed by a loop of the test's own on
// the main thread (as the native client's loop feeds it): a pass blocked
// past the threshold is reported once for one frozen stack, a loop asleep
// between passes never, an event the host times is reported too; a saved
// strategy moves the threshold; the module starts one thread however often
// it is enabled.
#include "kravik/krv_main_runloop_monitor.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_host.h"
#include "kravik/krv_loop_activity_feed.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

// Out of line and not tail calls: each stays a frame of the main thread's
// stack while it sleeps.
__attribute__((noinline)) void FreezeInProcessPass(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeInProcessIdle(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeInProcessOtherPass(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeInProcessEvent(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  asm volatile("" ::: "memory");
}

std::vector<KRVExceptionUpload> StoredFreezes() {
  return KRVStoredCrashPackage(KRVDataManager::sharedManager(), KRVPersistenceBlock).list;
}

// The stored freezes whose main-thread stack names `function`.
size_t StoredNaming(const std::string& function) {
  size_t count = 0;
  for (const KRVExceptionUpload& report : StoredFreezes()) {
    count += report.callStack.find(function) != std::string::npos ? 1 : 0;
  }
  return count;
}

size_t MonitorThreads() {
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "MainRunloopMoni") ++count;
    }
    ::closedir(dir);
  }
  return count;
}

TEST(KRVMainRunloopMonitor, ReportsEachFrozenStackOnceAndNeverTheLoopAsleep) {
  ASSERT_EQ(::gettid(), ::getpid()) << "the loop must be the main thread";
  // The live snapshots need the crash capture's handlers.
  KRVCrashManager::sharedManager().setPendingDelay(std::chrono::hours(1));
  ASSERT_TRUE(KRVCrashManager::sharedManager().enableModule());
  auto feed = std::make_shared<KRVLoopActivityFeed>();
  KRVHost::setMainLoopActivitySource(feed);
  KRVMainRunloopMonitorManager::setPendingDelay(std::chrono::hours(1));
  KRVMainRunloopMonitorManager& monitor = KRVMainRunloopMonitorManager::sharedManager();
  monitor.setRunloopTimeoutThreshold(400);
  ASSERT_TRUE(monitor.enableModule());
  ASSERT_TRUE(monitor.enableModule());
  EXPECT_EQ(MonitorThreads(), 1u);

  // The same pass frozen twice: one report.
  for (int i = 0; i < 2; ++i) {
    feed->passBegan();
    FreezeInProcessPass(700);
    feed->passEnded();
  }
  // Asleep between passes, however long: none.
  FreezeInProcessIdle(700);
  // Another frozen stack: a second report, which also shows the idle one
  // would have been stored before it.
  feed->passBegan();
  FreezeInProcessOtherPass(700);
  feed->passEnded();
  ASSERT_TRUE(test_support::AwaitCondition([] { return StoredNaming("FreezeInProcessOtherPass") > 0; }));
  // An event the host times, while the loop itself says nothing new.
  KRVMainRunloopMonitorManager::eventBegan();
  FreezeInProcessEvent(700);
  KRVMainRunloopMonitorManager::eventEnded();
  ASSERT_TRUE(test_support::AwaitCondition([] { return StoredNaming("FreezeInProcessEvent") > 0; }));

  for (const KRVExceptionUpload& report : StoredFreezes()) EXPECT_EQ(report.type, "103");
#if defined(__SANITIZE_THREAD__)
  // The sleeping main thread's innermost frames lie in the sanitizer's
  // interceptor, where two looks at one freeze may differ.
  EXPECT_GE(StoredNaming("FreezeInProcessPass"), 1u);
#else
  EXPECT_EQ(StoredNaming("FreezeInProcessPass"), 1u);
#endif
  EXPECT_EQ(StoredNaming("FreezeInProcessOtherPass"), 1u);
  EXPECT_EQ(StoredNaming("FreezeInProcessEvent"), 1u);
  EXPECT_EQ(StoredNaming("FreezeInProcessIdle"), 0u);

  // A strategy saved meanwhile sets the threshold from its "B3", in range only.
  KRVQsvStrategy strategy;
  strategy.valueMap = KRVStringMap{{"B1", "1"}, {"B3", "1500"}};
  KRVDataManager::sharedManager().saveValue(KRVValue(*strategy.archive()), kKRVStrategyStoreKey, true, {});
  EXPECT_TRUE(test_support::AwaitCondition([&] { return monitor.runloopTimeoutThreshold() == 1500; }));
  strategy.valueMap = KRVStringMap{{"B1", "1"}, {"B3", "0"}};  // would report every tick
  monitor.updateStrategy(strategy);
  EXPECT_EQ(monitor.runloopTimeoutThreshold(), 1500);

  ASSERT_TRUE(monitor.disableModule());
  EXPECT_FALSE(monitor.isMonitoring());
  // Joined; the kernel may list its task a moment longer.
  EXPECT_TRUE(test_support::AwaitCondition([] { return MonitorThreads() == 0; }));
}

}  // namespace
}  // namespace kravik
