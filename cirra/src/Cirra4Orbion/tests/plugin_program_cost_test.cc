// What its peers' streams cost the real plug-in program, measured from
// outside its process (link_cost.h), held to the goal with the cost tests'
// margins: from its game program, statuses whose channel size is past
// their data (each made a log line: 8.5 MiB for 16 MiB) and, paced, valid
// channel statuses; from the client, a flood of dispatch notices before a
// launch (the streaming library's queue held them all: 125 MiB more).
// Three times the processor time the goal allows where the program's own
// work is all it costs (not under the sanitizers), the memory, and the log.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "link_cost.h"
#include "peer_streams.h"
#include "plugin_program_fixture.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"

namespace {

TEST(PluginProgramCost, APeersStreamsCostWithinTheGoal) {
#if defined(ORBION_ADDRESS_SANITIZER) || defined(ORBION_THREAD_SANITIZER)
  constexpr bool kTimed = false;
  constexpr long kMemoryFactor = 4;
#else
  constexpr bool kTimed = true;
  constexpr long kMemoryFactor = 1;
#endif
  // The program's start-up and the launch write a few KiB of their own.
  constexpr std::uint64_t kSessionLines = 16 << 10;
  const struct {
    const char* key;
    std::size_t bytes;  // its size (a quarter of it for the notices), or its share of a paced one's time
    bool timed;         // its cost is the program's own work on it
  } cases[] = {
      {"channel-size-past", 4u << 20, true},
      {"channel-status-1ms", 16u << 20, true},
      {"dispatch", 16u << 20, false},
  };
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
#if defined(ORBION_ADDRESS_SANITIZER)
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.environment["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=16";
#endif
  for (const auto& c : cases) {
    const std::optional<crgame_cost::Stream> stream = crgame_cost::MakeStream(c.key, c.bytes);
    ASSERT_TRUE(stream) << c.key;
    SCOPED_TRACE(stream->title);
    const crgame_cost::Cost cost = crgame_cost::MeasureStream(options, stream->reader, stream->pieces, stream->pace);
    ASSERT_TRUE(cost.failure.empty()) << cost.failure << "\n" << test_support::ReadFile(dir.File("program.err"));
    ASSERT_TRUE(cost.finished) << cost.cut << "\n" << test_support::ReadFile(dir.File("program.err"));
    EXPECT_TRUE(WIFEXITED(cost.exit_status) && WEXITSTATUS(cost.exit_status) == 0) << cost.exit_status;
    const double goal = crgame_cost::GoalCpuSeconds(cost.sent_bytes, cost.send_seconds);
    if (kTimed && c.timed) {
      EXPECT_LE(cost.cpu_seconds, 3 * goal) << "processor seconds";
    }
    EXPECT_LE(cost.peak_kib - cost.peak_before_kib, kMemoryFactor * 64 * 1024) << "KiB more at the peak";
    const double log_goal = std::max(static_cast<double>(cost.sent_bytes) / 16, (1 << 20) * cost.send_seconds / 3600);
    EXPECT_LE(cost.logged_bytes, 3 * log_goal + kSessionLines) << "bytes logged";
    std::printf("[ %s ] %.1f MiB in %.1f s: %.2f processor seconds (goal %.2f), peak %ld -> %ld KiB, %llu bytes logged\n",
                c.key, static_cast<double>(cost.sent_bytes) / (1 << 20), cost.send_seconds, cost.cpu_seconds, goal,
                cost.peak_before_kib, cost.peak_kib, static_cast<unsigned long long>(cost.logged_bytes));
    std::fflush(stdout);
  }
}

}  // namespace
