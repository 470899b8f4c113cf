// The freeze monitor in this process, fed by a loop of the test's own on
// the main thread (as the native client's loop feeds it): a pass blocked
// past the threshold is reported once for one frozen stack, a loop asleep
// between passes never, an event the host times is reported too; a saved
// strategy moves the threshold, and the monitor's debug lines never show
// its keys; the module starts one thread however often it is enabled.
#include "kravik/krv_main_runloop_monitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_host.h"
#include "kravik/krv_log_masking.h"
#include "kravik/krv_loop_activity_feed.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

// Out of line and not tail calls: each stays a frame of the main thread's
// stack while it waits. A frozen pass waits in one poll of a pipe until the
// test lets it go, so every look the monitor takes finds the same stack
// (poll is never restarted after a signal: a look that comes as the freeze
// is let go finds the thread at the same instruction as the looks before).
void FreezeInProcessWait(int fd) {
  pollfd readable{fd, POLLIN, 0};
  while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
  }
}
__attribute__((noinline)) void FreezeInProcessPass(int fd) {
  FreezeInProcessWait(fd);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeInProcessOtherPass(int fd) {
  FreezeInProcessWait(fd);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeInProcessEvent(int fd) {
  FreezeInProcessWait(fd);
  asm volatile("" ::: "memory");
}
// The loop asleep: its length is the case itself, not a wait for anything.
__attribute__((noinline)) void FreezeInProcessIdle(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  asm volatile("" ::: "memory");
}

// How many times the monitor has compared the main thread's stack (its own
// debug log says so at each look past the threshold).
size_t StackLooks() {
  size_t count = 0;
  for (const KRVConsoleRecord& record : KRVConsoleStore::recordsForProcess(::getpid())) {
    count += record.message.find("callStackString = ") != std::string::npos ? 1 : 0;
  }
  return count;
}

// Runs `freeze` on this thread between `begin` and `end` (the pass or the
// event) until `over` holds (or the wait's deadline passes); whether it
// held. The freeze lasts as long as the monitor needs, however slowly a
// loaded machine runs it. It ends just after one of the monitor's looks,
// and the pass ends with it (the releasing thread is joined afterwards), so
// no later look finds a stack on its way out of the freeze (a new stack to
// report).
bool FreezeUntil(void (*freeze)(int), const std::function<bool()>& over, const std::function<void()>& begin,
                 const std::function<void()>& end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  bool held = false;
  std::thread releaser([&] {
    held = test_support::AwaitCondition(over);
    const size_t looks = StackLooks();
    held = test_support::AwaitCondition([&] { return StackLooks() > looks; }) && held;
    (void)!::write(fds[1], "x", 1);
  });
  begin();
  freeze(fds[0]);
  end();
  releaser.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return held;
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
  // The monitor's looks are read from its own log.
  KRVConstants::enableDebugLog(true);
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

  // The same pass frozen twice (one call site, one stack): one report. The
  // first freeze lasts until its report is stored, the second until the
  // monitor has looked at it twice (one look may still belong to the first).
  const auto pass_began = [&] { feed->passBegan(); };
  const auto pass_ended = [&] { feed->passEnded(); };
  for (int i = 0; i < 2; ++i) {
    const size_t looks = StackLooks();
    ASSERT_TRUE(FreezeUntil(
        FreezeInProcessPass,
        [&, i] { return i == 0 ? StoredNaming("FreezeInProcessPass") > 0 : StackLooks() >= looks + 2; }, pass_began,
        pass_ended));
  }
  // Asleep between passes, however long: none.
  FreezeInProcessIdle(700);
  // Another frozen stack: a second report, which also shows the idle one
  // would have been stored before it.
  ASSERT_TRUE(FreezeUntil(
      FreezeInProcessOtherPass, [] { return StoredNaming("FreezeInProcessOtherPass") > 0; }, pass_began, pass_ended));
  // An event the host times, while the loop itself says nothing new.
  ASSERT_TRUE(FreezeUntil(
      FreezeInProcessEvent, [] { return StoredNaming("FreezeInProcessEvent") > 0; },
      &KRVMainRunloopMonitorManager::eventBegan, &KRVMainRunloopMonitorManager::eventEnded));

  for (const KRVExceptionUpload& report : StoredFreezes()) EXPECT_EQ(report.type, "103");
#if defined(ORBION_THREAD_SANITIZER)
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
  strategy.security = KRVQsvSecurity();
  strategy.security->encKey = "LEAKKEY1";
  strategy.security->encPubKey = "LEAKKEY2";
  KRVDataManager::sharedManager().saveValue(KRVValue(*strategy.archive()), kKRVStrategyStoreKey, true, {});
  EXPECT_TRUE(test_support::AwaitCondition([&] { return monitor.runloopTimeoutThreshold() == 1500; }));
  strategy.valueMap = KRVStringMap{{"B1", "1"}, {"B3", "0"}};  // would report every tick
  monitor.updateStrategy(strategy);
  EXPECT_EQ(monitor.runloopTimeoutThreshold(), 1500);
  // The monitor's debug lines of the strategy (the store's call, the
  // update) show its encryption keys by length and hash only, never in
  // clear nor inside the archive's bytes in hexadecimal.
  std::string lines;
  for (const KRVConsoleRecord& record : KRVConsoleStore::recordsForProcess(::getpid())) lines += record.message + "\n";
  EXPECT_EQ(lines.find("LEAKKEY"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("4c45414b4b4559"), std::string::npos) << lines;  // "LEAKKEY" in hexadecimal
  EXPECT_NE(lines.find("=KVO="), std::string::npos) << lines;
  EXPECT_NE(lines.find("value:   <data: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("Update strategy: "), std::string::npos) << lines;
  EXPECT_NE(lines.find(KRVSecretSummary("LEAKKEY1")), std::string::npos) << lines;
  EXPECT_NE(lines.find(KRVSecretSummary("LEAKKEY2")), std::string::npos) << lines;

  ASSERT_TRUE(monitor.disableModule());
  EXPECT_FALSE(monitor.isMonitoring());
  // Joined; the kernel may list its task a moment longer.
  EXPECT_TRUE(test_support::AwaitCondition([] { return MonitorThreads() == 0; }));
}

}  // namespace
}  // namespace kravik
