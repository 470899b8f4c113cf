// The window program on a real X server (Xvfb with a window manager), its
// game window on screen, sent SIGSEGV: it dies of it and its reporter
// sends the crash under the program's own id, as on the offscreen
// platform (the same steps as the program test's).

#include "crgame_program_fixture.h"
#include "test_support/x_display.h"

namespace crgame_program_test {
namespace {

// The start, then play once the game is ready, so that the first frame
// shows the game window.
const char kStartAndPlayScript[] = R"([{"expect": {"cmd": 1}},
  {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Road Game"}}}},
  {"expect": {"cmd": 5, "status_id": 21}},
  {"send": {"cmd": 11, "payload": {"play": true}}}])";

TEST_F(CRGameProgramTest, OnAnXServerItsCrashIsReportedUnderItsOwnId) {
  test_support::XDisplay x;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  SendsItsStartAndItsCrashUnderItsOwnId(kStartAndPlayScript, 32, [&] { x.WaitForWindow("Road Game-CIRRA"); });
}

}  // namespace
}  // namespace crgame_program_test
