// The SDK's start error as a user meets it: the real program under Xvfb with
// a window manager shows the error alert, keeps running while it is open,
// and ends once (status 0) when the user closes it.

#include "plugin_program_fixture.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"

namespace cirra4orbion_test {
namespace {

using orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY;

TEST_F(PluginProgramTest, AnSdkStartErrorShowsItsAlertAndClosingItEndsTheProgram) {
  test_support::XDisplay x;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Under the leak checker: what fontconfig and libdbus keep for good is
  // theirs, not the program's.
  setenv("LSAN_OPTIONS", "suppressions=" QT_LSAN_SUPPRESSIONS, 1);
  UseScenarios("", R"({"init": {"error": {"module": 1, "code": 5, "sub_code": 2}}})");
  Start();
  x.WaitForWindow("CRAlertDialog");
  ASSERT_TRUE(test_support::AwaitCondition([&] { return CountInLog("sdk init error dialog") > 0; })) << Log();
  EXPECT_EQ(CountInLog("going to exit on manager"), 0u) << "the program ended before its alert was closed";

  x.Xdotool({"key", "Return"});  // OK (Escape would also open the feedback page)
  EXPECT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
  ReadToTheEnd();
  EXPECT_TRUE(ExitsWithZero()) << Log();
  EXPECT_EQ(CountInLog("cirra sdk init error"), 1u) << Log();
  EXPECT_EQ(CountInLog("going to exit on manager"), 1u) << Log();
  EXPECT_EQ(CountInLog("uninitialize, cirrasdk finalized..."), 1u) << Log();
}

}  // namespace
}  // namespace cirra4orbion_test
