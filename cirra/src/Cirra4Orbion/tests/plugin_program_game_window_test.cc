// The plug-in program with the real game window program: the launcher
// plug-in plays the game in CRGame (a copy of its bundle beside the
// program's), and the client's stop while CRGame is stopped (SIGSTOP, as a
// debugger or a frozen desktop leaves it) ends the game at once: the
// plug-in program's main thread does not wait for the stopped program,
// which is continued and ends on its SIGTERM, and the program's freeze
// monitor records no freeze of that stop.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "plugin_program_fixture.h"
#include "test_support/child_process.h"
#include "test_support/waiters.h"

namespace cirra4orbion_test {
namespace {

using orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY;
using orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY;

// The stored freezes whose main thread was in the plug-ins' stop.
size_t StoredFreezesInThePluginsStop() {
  size_t count = 0;
  for (const auto& report :
       kravik::KRVStoredCrashPackage(kravik::KRVDataManager::sharedManager(), kravik::KRVPersistenceBlock).list) {
    count += report.callStack.find("stopAllPlugins") != std::string::npos ? 1 : 0;
  }
  return count;
}

TEST_F(PluginProgramTest, AStoppedGameWindowProgramEndsAtOnceWhenTheClientStopsTheGame) {
  // The launcher plays (not the game stand-in), starting CRGame from beside
  // the program's bundle, over a link registry of this test alone.
  namespace fs = std::filesystem;
  fs::copy(fs::path(CRGAME_PATH).parent_path().parent_path().parent_path(), dir_.File("CRGame.app"),
           fs::copy_options::recursive);
  unsetenv("GAME_STANDIN_JOURNAL");
  ASSERT_EQ(::mkdir(dir_.File("run").c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", dir_.File("run").c_str(), 1);
  Start();
  SendLaunch("Road Game");
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
  const std::string started = "[CRGameLauncher]started ";
  const std::size_t at = Log().find(started);
  ASSERT_NE(at, std::string::npos) << Log();
  const std::size_t as = Log().find(" as ", at);
  ASSERT_NE(as, std::string::npos);
  const pid_t game = static_cast<pid_t>(std::stol(Log().substr(as + 4)));
  ASSERT_EQ(::kill(game, SIGSTOP), 0);
  ASSERT_TRUE(test_support::AwaitCondition([&] { return test_support::ProcessState(game) == 'T'; }));

  const auto stopped_at = std::chrono::steady_clock::now();
  SendStop();
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
  ReadToTheEnd();
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  std::cout << "the game's end reached the client "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the stop\n";
  // A stop that waited for the stopped program on the main thread shows as
  // a freeze in the plug-ins' stop; one that left it stopped, as its kill
  // after the launcher's grace (below). Neither is read from the clock.
  EXPECT_TRUE(ExitsWithZero()) << Log();
  EXPECT_EQ(StoredFreezesInThePluginsStop(), 0u);

  // CRGame, continued, ended in order (it is this test's grandchild,
  // reaped by the plug-in program or by init): gone, not killed. Its
  // SIGTERM and the end of its link come together when it continues, and
  // either may be handled first: its log shows the one that ended it.
  EXPECT_TRUE(test_support::AwaitCondition([&] { return ::kill(game, 0) != 0 || test_support::ProcessState(game) == 'Z'; }));
  const std::string game_log = test_support::ReadFile(std::string(std::getenv("HOME")) +
                                                      "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/"
                                                      "com.brinmoor.cirra.mac.orbion.CRGame.log");
  EXPECT_TRUE(game_log.find("[App]sigterm") != std::string::npos ||
              game_log.find("applicationWillTerminate") != std::string::npos)
      << game_log;
  EXPECT_EQ(Log().find("did not end on SIGTERM"), std::string::npos) << Log();
}

}  // namespace
}  // namespace cirra4orbion_test
