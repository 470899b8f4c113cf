// The UI bridge in a process that is not the client program: when the UI
// leaves and no exit was handed in, the bridge says so in the log and
// nothing else happens (the client's start-up is not run, the process goes
// on). The UI leaves once per process, so this is a test program of its
// own.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace bridge_test {
namespace {

TEST_F(BridgeTest, WithoutAnExitTheUisLeavingIsOnlyLogged) {
  ASSERT_EQ(env().first_message.cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  env().ui.Close();
  ASSERT_TRUE(env().log->WaitForLine("[ElectronMgr::Pimpl]OnDisConnectedUI, no application to quit"));
  ASSERT_TRUE(env().log->Sync());
  EXPECT_EQ(env().log->LinesWith("[ElectronMgr::Pimpl]OnDisConnectedUI").size(), 2u);
  EXPECT_FALSE(env().log->Contains("[App]")) << "the client's start-up stays out of this process";
}

}  // namespace
}  // namespace bridge_test
