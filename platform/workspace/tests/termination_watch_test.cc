// The end of processes and applications, seen through pidfds.
#include "termination_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "app_bundle.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using namespace workspace_test;

// Of this test process alone: tests run side by side.
const std::string kWatchedGameId = "com.brinmoor.test.game." + std::to_string(getpid());
using orbion_platform::TerminationWatch;

TEST(TerminationWatchTest, TellsWhenAProcessEnds) {
  TerminationWatch watch;
  pid_t pid = StartSleeper("/bin/sleep");
  test_support::Gate ended;
  pid_t reported = -1;
  // The callback runs on the watch's thread; the test reads reported only after the gate has
  // opened.
  ASSERT_TRUE(watch.WatchProcess(pid, [&](pid_t p) {
    reported = p;
    ended.Open();
  }));
  EXPECT_FALSE(ended.IsOpen());
  KillAndReap(pid);
  ASSERT_TRUE(ended.Wait());
  EXPECT_EQ(reported, pid);
}

// Both instances must be running before WatchApplication is called, because it counts only the
// processes it finds then: the count starts at 2.
TEST(TerminationWatchTest, TellsWhenTheLastProcessOfAnApplicationEnds) {
  test_support::TempDir dir;
  std::string game = MakeSleeperBundle(dir.path(), "Game", kWatchedGameId);
  pid_t first = StartSleeper(game);
  pid_t second = StartSleeper(game);
  TerminationWatch watch;
  test_support::Counter app_ended;
  std::string reported;
  ASSERT_TRUE(watch.WatchApplication(kWatchedGameId, [&](const std::string& id) {
    reported = id;
    app_ended.Increment();
  }));

  // The first instance ends (seen by a watch of its own): the application
  // still runs.
  test_support::Gate first_ended;
  // The same process can be watched twice: each call opens its own pidfd and forms its own group.
  ASSERT_TRUE(watch.WatchProcess(first, [&](pid_t) { first_ended.Open(); }));
  KillAndReap(first);
  ASSERT_TRUE(first_ended.Wait());
  // The first end lowered the application's count from 2 to 1, so its callback has not run.
  EXPECT_EQ(app_ended.Value(), 0u);

  KillAndReap(second);
  ASSERT_TRUE(app_ended.WaitFor(1));
  EXPECT_EQ(reported, kWatchedGameId);
}

// Covers three refusals: a pid already reaped, a pid that is not positive, and an identifier no
// process carries. In each case the callback is dropped and never called.
TEST(TerminationWatchTest, RefusesWhatIsNotRunning) {
  TerminationWatch watch;
  pid_t gone = StartSleeper("/bin/sleep");
  KillAndReap(gone);
  EXPECT_FALSE(watch.WatchProcess(gone, [](pid_t) { ADD_FAILURE() << "called"; }));
  EXPECT_FALSE(watch.WatchProcess(0, [](pid_t) {}));
  EXPECT_FALSE(watch.WatchApplication("com.brinmoor.test.absent", [](const std::string&) {}));
}

TEST(TerminationWatchTest, AWatchDestroyedFirstCallsNothing) {
  pid_t pid = StartSleeper("/bin/sleep");
  {
    TerminationWatch watch;
    ASSERT_TRUE(watch.WatchProcess(pid, [](pid_t) { ADD_FAILURE() << "called after the watch ended"; }));
  }
  // The watch's destructor has already joined its thread, so nothing is left to notice this end.
  KillAndReap(pid);
}

}  // namespace
