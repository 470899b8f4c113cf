// Programs started through the workspace begin as programs started from a
// shell would, whatever the starting thread blocks or ignores: the
// programs block their stop signals in every thread, and a child that
// inherited that block would never end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "test_support/signal_state.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "workspace.h"

namespace {

using test_support::StopSignalsBlockedHere;

TEST(ProcessSpawnTest, AStartedChildEndsOnSigterm) {
  pid_t child = -1;
  std::string error;
  {
    StopSignalsBlockedHere blocked;
    child = orbion_platform::SpawnProcess("/bin/sleep", {"600"}, &error);
  }
  ASSERT_GT(child, 0) << error;
  // Once it runs sleep, the signal state is the one it keeps.
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    return test_support::ReadFile("/proc/" + std::to_string(child) + "/comm") == "sleep\n";
  }));
  const auto state = test_support::ThreadSignalState(child, child);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->blocked, 0u);
  EXPECT_EQ(state->ignored, 0u);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(ProcessSpawnTest, AProgramRunToItsEndStartsWithTheDefaultSignalState) {
  test_support::TempDir dir;
  const std::string out = dir.File("signals");
  setenv("SIGNAL_STATE_OUT", out.c_str(), 1);
  std::string error;
  int status = -1;
  {
    StopSignalsBlockedHere blocked;
    status = orbion_platform::RunAndWait({SIGNAL_STATE_RECORDER}, &error);
  }
  ASSERT_EQ(status, 0) << error;
  const auto state = test_support::ParseSignalState(test_support::ReadFile(out));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->blocked, 0u);
  EXPECT_EQ(state->ignored, 0u);
}

}  // namespace
