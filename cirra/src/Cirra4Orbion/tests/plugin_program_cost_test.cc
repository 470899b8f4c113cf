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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cost_expectations.h"
#include "link_cost.h"
#include "peer_streams.h"
#include "plugin_program_fixture.h"
#include "test_support/kept_file_shapes.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"

namespace {

struct CostCase {
  const char* key;
  std::size_t bytes;  // its size (a quarter of it for the notices), or its share of a paced one's time
  bool timed;         // its cost is held to the goal
};

void ExpectStreamsWithinTheGoal(const std::vector<CostCase>& cases);
crgame_cost::RunOptions ProgramCostOptions(const test_support::TempDir& dir);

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

// The program's log: whoever connects to the launcher's link does not
// decide how much the program logs (each family of the lines its peers can
// cause has a budget of log bytes, shared by all the link's connections),
// and its game program's ordinary statuses are logged line by line. Before,
// 5,000 connections that closed at once wrote 1,032 KiB, 2,000 connections
// each with a hello not the game program's and refused packets 4,772 KiB,
// 200,000 hellos 19,763 KiB; and of statuses that came one after the other,
// the first five were logged, then one every 10 s.
TEST(PluginProgramCost, WhoeverConnectsLogsWithinItsBudgetAndOrdinaryStatusesLineByLine) {
  const struct {
    const char* key;
    std::uint64_t most_logged;
    const char* each_logged;  // in the program's log once for each status
    std::size_t statuses;
  } cases[] = {
      {"unkeyed-5000", 64 << 10, nullptr, 0},
      {"bad-hello-2000", 256 << 10, nullptr, 0},
      {"hellos-200000", 1 << 20, nullptr, 0},
      {"channel-status-50ms", 64 << 10, "onChannelMessage, userInfo: ", 40},
  };
  test_support::TempDir dir("plugin-log-cost");
  const crgame_cost::RunOptions options = ProgramCostOptions(dir);
  for (const auto& c : cases) {
    const std::optional<crgame_cost::Stream> stream = crgame_cost::MakeStream(c.key, 16u << 20);
    ASSERT_TRUE(stream) << c.key;
    SCOPED_TRACE(stream->title);
    const crgame_cost::Cost cost = crgame_cost::MeasureStream(options, stream->reader, stream->pieces, stream->pace,
                                                              stream->timed, stream->lingering, stream->connections);
    ASSERT_TRUE(cost.failure.empty()) << cost.failure;
    ASSERT_TRUE(cost.finished) << cost.cut;
    EXPECT_LE(cost.logged_bytes, c.most_logged);
    if (c.each_logged != nullptr) {
      const std::string log = test_support::ReadFile(crgame_cost::PluginLogPath(options.plugin_bundle_id));
      EXPECT_EQ(test_support::CountLinesHolding(log, c.each_logged), c.statuses) << "each status logged";
    }
    std::printf("[ %s ] %.1f MiB, %zu connections: %llu bytes logged\n", c.key,
                static_cast<double>(cost.sent_bytes) / (1 << 20), stream->connections.count,
                static_cast<unsigned long long>(cost.logged_bytes));
    std::fflush(stdout);
  }
}

// The environment of the runs (a log folder, a registry folder of their
// own, Qt off screen, no scenarios) and the options to run the program
// from `dir`.
crgame_cost::RunOptions ProgramCostOptions(const test_support::TempDir& dir) {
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
  return options;
}

void ExpectStreamsWithinTheGoal(const std::vector<CostCase>& cases) {
  // The program's start-up and the launch write a few KiB of their own.
  constexpr std::uint64_t kSessionLines = 16 << 10;
  test_support::TempDir dir("plugin-cost");
  const crgame_cost::RunOptions options = ProgramCostOptions(dir);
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
