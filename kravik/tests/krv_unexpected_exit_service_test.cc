// Unexpected-exit detection in real runs of a program (the test peer, with
// the detection and the memory sampler switched on) against the report
// service's stand-in: a run killed by SIGKILL is reported once by the next
// start, with the memory sample the killed run stored; the start after a
// clean exit, after a version change or under a debugger, or after a crash
// (whose helper could not run, or whose report the exclusion filter
// dropped), reports nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "kravik/krv_crash_handler.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_memory_monitor_manager.h"
#include "standin.h"
#include "standin_lines.h"
#include "test_support/child_process.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

using kravik_test::Requests;
using kravik_test::ScopedEnv;

class UnexpectedExitServiceTest : public ::testing::Test {
 protected:
  UnexpectedExitServiceTest() : standin_(Options(), out_) {}

  static report_standin::StandinOptions Options() {
    report_standin::StandinOptions options;
    options.tls = true;
    return options;
  }

  struct Run {
    std::string out;
    bool ended = false;  // the expected end: killed, or exited 0
  };

  // One run of the peer: "kill" is killed by SIGKILL once its check is
  // over; "crash" crashes then, without its helper ("crash-filtered": a
  // crash its exclusion filter drops); "end" ends in order.
  // `tracer` runs it under strace.
  Run RunPeer(const std::string& mode, const std::string& version, bool tracer = false) {
    ScopedEnv root("ORBION_CRASH_URL", standin_.BaseUrl());
    ScopedEnv ca("ORBION_CA_FILE", standin_.CaFile());
    std::vector<std::string> argv = {KRAVIK_TEST_PEER, "exit-watch", mode, version};
    if (tracer) argv.insert(argv.begin(), {"/usr/bin/strace", "-qq", "-e", "trace=none", "-o", "/dev/null"});
    const std::string out = dir_.File("out-" + std::to_string(++runs_));
    test_support::ChildProcess peer(argv, out, dir_.File("err"));
    Run run;
    if (mode == "kill") {
      bool checked = test_support::AwaitCondition(
          [&] { return test_support::ReadFile(out).find('\n') != std::string::npos; }, std::chrono::seconds(120));
      EXPECT_TRUE(checked) << test_support::ReadFile(dir_.File("err"));
      peer.Kill(SIGKILL);
      int status = peer.Wait(std::chrono::seconds(30));
      run.ended = checked && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      // The killed run's last sample, as the next start should find it.
      KRVDataManager::sharedManager().clearKeyValueCache();
      killed_sample_ = KRVDataManager::sharedManager().fetchStringForKey(std::string("kravik_test_peer/") +
                                                                         kKRVPersistentAppMemoryInfo);
    } else if (mode.rfind("crash", 0) == 0) {
      int status = peer.Wait(std::chrono::seconds(120));
      run.ended = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
    } else {
      int status = peer.Wait(std::chrono::seconds(120));
      run.ended = test_support::ExitedWith(status, 0);
    }
    run.out = test_support::ReadFile(out);
    EXPECT_TRUE(run.ended) << run.out << test_support::ReadFile(dir_.File("err"));
    return run;
  }

  std::ostringstream out_;
  report_standin::Standin standin_;
  test_support::TempDir dir_{"kravik-exits"};
  int runs_ = 0;
  std::optional<std::string> killed_sample_;
};

TEST_F(UnexpectedExitServiceTest, AKilledRunIsReportedOnceAndOrderlyOrExcusedEndsAreNot) {
  // The first run on a machine counts as after a restart: nothing to judge.
  EXPECT_EQ(RunPeer("kill", "1.0").out, "checked 0\n");
  std::optional<std::string> sample = killed_sample_;
  ASSERT_TRUE(sample && sample->find("resident memory bytes") != std::string::npos) << sample.value_or("none");

  // The killed run is reported by the next start; that start ends in order.
  EXPECT_EQ(RunPeer("end", "1.0").out, "checked 1\nended\n");
  // After an orderly end: nothing.
  EXPECT_EQ(RunPeer("end", "1.0").out, "checked 0\nended\n");
  // A killed run followed by a new version: nothing.
  EXPECT_EQ(RunPeer("kill", "1.0").out, "checked 0\n");
  EXPECT_EQ(RunPeer("end", "2.0").out, "checked 0\nended\n");
  // A killed run followed by a start under a debugger: nothing.
  EXPECT_EQ(RunPeer("kill", "2.0").out, "checked 0\n");
  EXPECT_EQ(RunPeer("end", "2.0", true).out, "checked 0\nended\n");

  standin_.Stop();
  std::vector<Json::Value> killed;
  for (const Json::Value& request : Requests(out_.str())) {
    if (request["headers"]["cmd"] != "631") continue;
    for (const Json::Value& report : request["report"]["list"]) {
      if (report["expName"] == "SIGKILL") killed.push_back(report);
    }
  }
  ASSERT_EQ(killed.size(), 1u) << out_.str();
  const Json::Value& report = killed[0];
  EXPECT_EQ(report["expMessage"], "The application did not terminate cleanly but no crash occured.");
  EXPECT_EQ(report["callStack"], "");
  EXPECT_EQ(report["userMap"][kKRVPersistentAppMemoryInfo], *sample) << report.toStyledString();
}

// The crashed flag is the helper's to store. When it could not run, the next
// start stores it from the crash's record before it judges the last run:
// that run crashed, and was not killed; so did one whose report the
// exclusion filter drops.
TEST_F(UnexpectedExitServiceTest, ACrashWhoseHelperDidNotRunIsNoKillNorIsOneTheFilterDrops) {
  // A sanitizer's own handler would end the crashing run by an exit status.
  test_support::LeaveFatalSignalsToPrograms();
  EXPECT_EQ(RunPeer("end", "1.0").out, "checked 0\nended\n");
  auto records = [] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(KRVCrashCapture::recordFolder(), ec)) {
      n += entry.path().extension() == ".krvraw" ? 1 : 0;
    }
    return n;
  };
  for (const char* crash : {"crash", "crash-filtered"}) {
    SCOPED_TRACE(crash);
    EXPECT_EQ(RunPeer(crash, "1.0").out, "checked 0\n");
    ASSERT_EQ(records(), 1u) << "the crash left no record for the next start";
    EXPECT_EQ(RunPeer("end", "1.0").out, "checked 0\nended\n");
    EXPECT_EQ(records(), 0u);
  }
  standin_.Stop();
  for (const Json::Value& request : Requests(out_.str())) {
    for (const Json::Value& report : request["report"]["list"]) EXPECT_NE(report["expName"], "SIGKILL");
  }
}

}  // namespace
}  // namespace kravik
