// What its peers' streams cost the real plug-in program, measured from
// outside its process (link_cost.h), held to the goal with the cost tests'
// margins (cost_expectations.h). From its game program: statuses whose
// channel size is past their data (each made a log line: 8.5 MiB for
// 16 MiB) and, paced, valid channel statuses (each a hop to the main
// thread). From the client: floods of dispatch notices before a launch and
// in a game, at once and paced (the streaming library's queue held them
// all, 125 MiB more; each was a hop of the event center and, in a game, an
// archive and a write of its own), and launch requests repeated during a
// game (each signed in again: 1.7 KiB of log). A flood of notices in a
// game cost twice the goal before the pump waited for what its last flood
// cost (each notice is a message relayed to the game program, with an
// archive of its own). One 16 MiB channel status grew the program by 80 MiB
// or more while its data was copied on its way to the streaming library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cost_expectations.h"
#include "link_cost.h"
#include "peer_streams.h"
#include "plugin_program_fixture.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"

namespace {

struct CostCase {
  const char* key;
  std::size_t bytes;  // its size (a quarter of it for the notices), or its share of a paced one's time
  bool timed;         // its cost is held to the goal
};

void ExpectStreamsWithinTheGoal(const std::vector<CostCase>& cases);

TEST(PluginProgramCost, APeersStreamsCostWithinTheGoal) {
  ExpectStreamsWithinTheGoal({
      {"channel-size-past", 4u << 20, true},
      {"dispatch", 16u << 20, true},
      {"dispatch-in-game", 16u << 20, true},
      {"channel-status-16m", 16u << 20, true},
  });
}

TEST(PluginProgramCost, APeersPacedStreamsAndRepeatedLaunchesCostWithinTheGoal) {
  ExpectStreamsWithinTheGoal({
      {"channel-status-1ms", 16u << 20, true},
      {"dispatch-1ms", 8u << 20, true},
      {"dispatch-in-game-1ms", 8u << 20, true},
      {"launch-250ms", 4u << 20, true},
  });
}

void ExpectStreamsWithinTheGoal(const std::vector<CostCase>& cases) {
  // The program's start-up and the launch write a few KiB of their own.
  constexpr std::uint64_t kSessionLines = 16 << 10;
  test_support::TempDir dir("plugin-cost");
  const std::string log_folder = std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  std::filesystem::create_directories(log_folder);
  ::mkdir(dir.File("run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* name : {"STREAMCORE_SCENARIO", "CIRRASDK_SCENARIO", "STREAMCORE_JOURNAL", "CIRRASDK_JOURNAL"}) {
    unsetenv(name);
  }
  test_support::UseTsanSuppressions(QT_TSAN_SUPPRESSIONS);
  crgame_cost::RunOptions options;
  options.program = CRGAME_PATH;
  options.plugin_program = CIRRA4ORBION_PATH;
  options.child = CRGAME_COST_CHILD;
  // Not the built identifier: a client elsewhere on the machine that
  // relaunches its plug-in program ends every program of that one.
  options.plugin_bundle_id = cirra4orbion_test::kTestBundleId;
  options.patience = std::chrono::seconds(300);
  options.folder = dir.path();
  crgame_cost::KeepSanitizerQuarantineSmall(options);
  for (const auto& c : cases) {
    const std::optional<crgame_cost::Stream> stream = crgame_cost::MakeStream(c.key, c.bytes);
    ASSERT_TRUE(stream) << c.key;
    SCOPED_TRACE(stream->title);
    const crgame_cost::Cost cost = crgame_cost::MeasureStream(options, stream->reader, stream->pieces, stream->pace,
                                                              stream->timed, stream->lingering);
    crgame_cost::ExpectWithinTheGoal(cost, c.key, c.timed, kSessionLines, dir.File("program.err"));
  }
}

}  // namespace
