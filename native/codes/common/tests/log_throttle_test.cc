#include "log_throttle.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using common::LogThrottle;
using std::chrono::milliseconds;

using Counts = std::array<uint64_t, LogThrottle::kMaxKinds>;

// One step of a throttle's life: an event, or a question for a count line.
struct Step {
  enum Kind { kAdmit, kDue, kRest } what;
  int at_ms;
  std::size_t kind = 0;  // of the event
  // kAdmit: logged in full. kDue, kRest: a line comes, with these counts.
  bool yes = false;
  Counts counted{};
  uint64_t total = 0;
};

Step Admit(int at_ms, bool in_full, std::size_t kind = 0) { return {Step::kAdmit, at_ms, kind, in_full}; }
Step Due(int at_ms) { return {Step::kDue, at_ms}; }
Step Due(int at_ms, Counts counted, uint64_t total) { return {Step::kDue, at_ms, 0, true, counted, total}; }
Step Rest() { return {Step::kRest, 0}; }
Step Rest(Counts counted, uint64_t total) { return {Step::kRest, 0, 0, true, counted, total}; }

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(LogThrottleTest, FirstEventsInFullThenCountsAtMostOncePerInterval) {
  // Two events in full, a count line at most once per second.
  const Case cases[] = {
      {"below the first few nothing is counted", {Admit(0, true), Admit(10, true), Due(5000), Rest()}},
      {"the third event is only counted, and told a second after the last one in full",
       {Admit(0, true), Admit(100, true), Admit(200, false), Due(1099), Due(1100, {1}, 3), Due(5000), Rest()}},
      {"a steady stream gets one line per second, each with what came since the last",
       {Admit(0, true), Admit(0, true), Admit(10, false), Admit(500, false), Due(999), Due(1000, {2}, 4),
        Admit(1200, false), Due(1999), Admit(2000, false), Due(2000, {2}, 6), Due(2500)}},
      {"kinds are counted apart; the total holds every event",
       {Admit(0, true, 1), Admit(0, true, 0), Admit(10, false, 1), Admit(20, false, 0), Admit(30, false, 1),
        Due(1000, {1, 2}, 5)}},
      {"the end tells what no line told yet, once",
       {Admit(0, true), Admit(0, true), Admit(10, false), Due(1000, {1}, 3), Admit(1100, false),
        Admit(1200, false), Rest({2}, 5), Rest()}},
      {"a kind beyond the last is counted as the last",
       {Admit(0, true), Admit(0, true), Admit(0, false, 99), Rest({0, 0, 0, 1}, 3)}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogThrottle throttle(2, milliseconds(1000));
    const LogThrottle::Clock::time_point start{};
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = test.steps[i];
      const auto now = start + milliseconds(step.at_ms);
      if (step.what == Step::kAdmit) {
        EXPECT_EQ(throttle.Admit(now, step.kind), step.yes);
        continue;
      }
      std::optional<LogThrottle::Tally> line = step.what == Step::kDue ? throttle.TakeDue(now) : throttle.TakeRest();
      ASSERT_EQ(line.has_value(), step.yes);
      if (!line) continue;
      EXPECT_EQ(line->counted, step.counted);
      EXPECT_EQ(line->total, step.total);
    }
  }
}

}  // namespace
