// The start sequence across real processes: the start-up crash counter of
// a host killed soon after its start or crashed in its start, the start's
// writes in their files when it returns, and a reported exception that
// ends its program only after the store (bounded), with a failure status.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kravik/krv_helper.h"
#include "kravik/krv_sdk_manager.h"
#include "test_support/child_process.h"
#include "test_support/forked_child.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "user_defaults.h"

namespace kravik {
namespace {

using test_support::ChildProcess;

struct Started {
  bool limit = false;
  std::string strategy_url;
};

// Waits for the peer's "started" line in `out`.
std::optional<Started> AwaitStarted(const std::string& out) {
  std::optional<Started> started;
  test_support::AwaitCondition([&] {
    std::istringstream in(test_support::ReadFile(out));
    std::string word;
    int limit = 0;
    if (!(in >> word) || word != "started" || !(in >> limit)) return false;
    started = Started{limit == 1, ""};
    in >> started->strategy_url;
    return true;
  });
  return started;
}

// The peer's own user defaults (it runs outside a bundle: its process name).
int64_t PeerCrashCount() {
  return orbion_platform::UserDefaults::Open("kravik_test_peer")->IntegerForKey(kKRVCrashCountKey);
}

TEST(KRVSDKStart, AHostKilledSoonAfterThreeStartsReportsTheLimitAtTheFourth) {
  test_support::TempDir dir("kravik-start");
  for (int run = 1; run <= 3; ++run) {
    // "hold": the main thread never runs the counter's reset, as in a
    // program that dies before its first five seconds are over.
    ChildProcess peer({KRAVIK_TEST_PEER, "sdk-start", "hold"}, dir.File("out" + std::to_string(run)));
    std::optional<Started> started = AwaitStarted(dir.File("out" + std::to_string(run)));
    ASSERT_TRUE(started) << "run " << run;
    EXPECT_FALSE(started->limit) << "run " << run;
    peer.Kill(SIGKILL);
    peer.Wait(std::chrono::seconds(60));
    EXPECT_EQ(PeerCrashCount(), run);
  }
  {
    ChildProcess fourth({KRAVIK_TEST_PEER, "sdk-start", "loop"}, dir.File("out4"));
    std::optional<Started> started = AwaitStarted(dir.File("out4"));
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->limit);
    // This one lives past five seconds: its main thread resets the counter.
    ASSERT_TRUE(test_support::AwaitCondition(
        [&] { return test_support::ReadFile(dir.File("out4")).find("main-task") != std::string::npos; }));
    EXPECT_EQ(PeerCrashCount(), 0);
  }
  ChildProcess fifth({KRAVIK_TEST_PEER, "sdk-start", "hold"}, dir.File("out5"));
  std::optional<Started> started = AwaitStarted(dir.File("out5"));
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->limit);
}

TEST(KRVSDKStart, ACrashDuringTheStartStillCountsAndKeepsTheReporterOff) {
  test_support::TempDir dir("kravik-start-crash");
  // A sanitizer's own handler would end the crashing start by abort.
  test_support::LeaveFatalSignalsToPrograms();
  // The first start dies in its modules: its counter and its marker were
  // written before, so the next starts count on and stay off.
  for (int run = 1; run <= 3; ++run) {
    const std::string out = dir.File("out" + std::to_string(run));
    ChildProcess peer({KRAVIK_TEST_PEER, "sdk-start-crash"}, out);
    int status = peer.Wait(std::chrono::seconds(60));
    if (run == 1) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
    } else {
      EXPECT_TRUE(test_support::ExitedWith(status, 0)) << "run " << run << " status " << status;
      EXPECT_EQ(test_support::ReadFile(out), "started\n") << "run " << run;
    }
    EXPECT_EQ(PeerCrashCount(), run);
    EXPECT_TRUE(orbion_platform::UserDefaults::Open("kravik_test_peer")->ObjectForKey(kKRVInProgressKey));
  }
}

TEST(KRVSDKStart, TheStartsWritesAreInTheFilesWhenItReturns) {
  test_support::TempDir dir("kravik-start-files");
  // Held in its main thread after the start: nothing after the start call
  // (no reset, no end of the start window) runs first.
  ChildProcess peer({KRAVIK_TEST_PEER, "sdk-start", "hold"}, dir.File("out"));
  ASSERT_TRUE(AwaitStarted(dir.File("out")));
  auto standard = orbion_platform::UserDefaults::Open("kravik_test_peer");
  EXPECT_EQ(standard->IntegerForKey(kKRVCrashCountKey), 1);
  EXPECT_FALSE(standard->ObjectForKey(kKRVInProgressKey));
  auto storage = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
  // The default strategy, kept with the start's other writes, and the
  // version stored right after the start.
  std::optional<KRVValue> strategy = storage->ObjectForKey("com.brinmoor.kravik.strategy");
  KRVQsvStrategy read;
  ASSERT_TRUE(strategy && strategy->AsData() && read.unarchive(*strategy->AsData()));
  EXPECT_TRUE(read.enable);
  EXPECT_TRUE(storage->StringForKey(std::string("kravik_test_peer/") + kKRVAppVersionKey));
  // No module's job marker is left: each module's enabling ended.
  for (const auto& [key, value] : storage->DictionaryRepresentation()) {
    EXPECT_EQ(key.find("kravik_test_peer/KRV"), std::string::npos) << key;
  }
  peer.Kill(SIGKILL);
  peer.Wait(std::chrono::seconds(60));
}

TEST(KRVSDKStart, AReportThatEndsTheProgramWaitsForTheStoreThenFails) {
  test_support::TempDir dir("kravik-terminate");
  std::string reported = std::string(std::getenv("HOME")) + "/reported";
  for (const char* mode : {"stored", "never"}) {
    std::remove(reported.c_str());
    ChildProcess peer({KRAVIK_TEST_PEER, "report-terminate", mode}, dir.File(mode), dir.File(std::string(mode) + ".err"));
    int status = peer.Wait(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << mode;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_FAILURE) << mode << " status " << status;
    if (std::string(mode) == "stored") {
      EXPECT_EQ(test_support::ReadFile(reported), "FatalCondition\n");
    } else {
      EXPECT_NE(test_support::ReadFile(dir.File("never.err")).find("was not stored before the program ended"),
                std::string::npos);
    }
  }
}

// Self-protection lets the reporter start under a debugger: the test of
// one reads the tracer from /proc/self/status.
TEST(KRVSDKStart, ATracedProcessKnowsItsDebugger) {
  for (bool traced : {true, false}) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    test_support::ForkedChild child([&] {
      char byte = 0;
      if (::read(go[0], &byte, 1) != 1) return 2;
      return KRVHelper::isDebuggerAttached() ? 1 : 0;
    });
    if (traced) {
      ASSERT_EQ(::ptrace(PTRACE_SEIZE, child.pid(), nullptr, nullptr), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = child.Wait();
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_TRUE(test_support::ExitedWith(status, traced ? 1 : 0)) << "traced " << traced << " status " << status;
  }
}

}  // namespace
}  // namespace kravik
