#pragma once

// The cost tests' hold on a measured stream (link_cost.h), with their
// margins for a busy machine: three times the processor time the goal
// allows (about a second for 16 MiB, or 2% of a core over the time the
// stream was sent, whichever is more) beyond a budget's burst, when the stream's
// cost is the program's own work on it and not under the sanitizers, whose
// cost is many times the program's; the memory (64 MiB more at the peak,
// four times that under the sanitizers); and three times the log the goal
// allows (1 MiB for 16 MiB or for an hour) beyond the bursts of the line
// families a stream reaches and beside `log_allowance` (the lines a
// session's start and its own work write); a stream counts as
// `least_bytes` at least (streams of a fixed size are smaller than the
// others of their test). Prints the figures.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "line_budget.h"
#include "link_cost.h"
#include "test_support/temp_dir.h"

namespace crgame_cost {

#if defined(ORBION_THREAD_SANITIZER)
// ThreadSanitizer keeps five to ten times a program's memory beside it: a
// flood of small notices relayed in a game took the plug-in program 12 MiB
// more in the normal build under a heavy load, 132 MiB more under
// ThreadSanitizer on an idle machine and 279 MiB beside two other CI runs.
inline constexpr bool kCostTimed = false;
inline constexpr long kCostMemoryFactor = 8;
#elif defined(ORBION_ADDRESS_SANITIZER)
inline constexpr bool kCostTimed = false;
inline constexpr long kCostMemoryFactor = 4;
#else
inline constexpr bool kCostTimed = true;
inline constexpr long kCostMemoryFactor = 1;
#endif

// The program's settings under AddressSanitizer: freed memory the
// sanitizer holds back is not the program's (this process keeps its own).
inline void KeepSanitizerQuarantineSmall(RunOptions& options) {
#if defined(ORBION_ADDRESS_SANITIZER)
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.environment["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=16";
#else
  (void)options;
#endif
}

// What the goal lets a peer spend at once beyond its rate: the burst of
// the link's budget for a connection's reading (half a second of processor
// time), which lets a peer that asks and waits for each answer go on at
// full speed for thousands of rounds. A stream of small packets spends it
// before it is paced, so a paced stream's time must be long enough that
// what it would cost unpaced is well past the bound.
inline constexpr double kBurstSeconds = 0.5;

// What the goal lets a peer's lines write at once beyond their rate: each
// family of lines a peer can cause (a message's lines, a refusal's) has a
// budget of log bytes that starts with a burst; a stream of one kind of
// message reaches four families at most.
inline constexpr double kLineBurstsBytes = 4 * orbion_platform::LineBudget::Terms{}.burst_bytes;

// `errors`: the program's standard error, shown when the run was cut.
inline void ExpectWithinTheGoal(const Cost& cost, const std::string& key, bool timed, std::uint64_t log_allowance,
                                const std::string& errors, std::uint64_t least_bytes = 0) {
  ASSERT_TRUE(cost.failure.empty()) << cost.failure << "\n" << test_support::ReadFile(errors);
  ASSERT_TRUE(cost.finished) << cost.cut << "\n" << test_support::ReadFile(errors);
  EXPECT_TRUE(WIFEXITED(cost.exit_status) && WEXITSTATUS(cost.exit_status) == 0) << cost.exit_status;
  const std::uint64_t bytes = std::max(cost.sent_bytes, least_bytes);
  const double goal = GoalCpuSeconds(bytes, cost.send_seconds);
  if (kCostTimed && timed) {
    EXPECT_LE(cost.cpu_seconds, 3 * goal + kBurstSeconds) << "processor seconds";
  }
  EXPECT_LE(cost.peak_kib - cost.peak_before_kib, kCostMemoryFactor * 64 * 1024) << "KiB more at the peak";
  const double log_goal = std::max(static_cast<double>(bytes) / 16, (1 << 20) * cost.send_seconds / 3600);
  EXPECT_LE(static_cast<double>(cost.logged_bytes), 3 * log_goal + kLineBurstsBytes + static_cast<double>(log_allowance))
      << "bytes logged";
  std::printf("[ %s ] %.1f MiB in %.1f s: %.2f processor seconds (goal %.2f), peak %ld -> %ld KiB, %llu bytes logged\n",
              key.c_str(), static_cast<double>(cost.sent_bytes) / (1 << 20), cost.send_seconds, cost.cpu_seconds, goal,
              cost.peak_before_kib, cost.peak_kib, static_cast<unsigned long long>(cost.logged_bytes));
  std::fflush(stdout);
}

}  // namespace crgame_cost
