// What a connection's peer may cost the receive thread before it waits: a
// read's cost shared out between the frames handled and those refused, and
// the two budgets that let a burst through at once, pace a sustained flood
// to their rate and keep refused frames off the good requests' budget.
#include "socket_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace orbion_mac::modules {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = SocketBudget::Clock;

constexpr FrameFate kHandled = FrameFate::kHandled;
constexpr FrameFate kRefused = FrameFate::kRefused;
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

// Frames of one fate, each taking `each` to handle and `bytes` long.
struct Frames {
  FrameFate fate;
  int count;
  microseconds each;
  std::size_t bytes = 10;
};

struct LedgerCase {
  const char* name;
  FrameFate before;  // the connection's last frame
  std::vector<Frames> frames;
  microseconds reading;
  microseconds handled;  // charged to each kind
  microseconds refused;
};

TEST(ReadLedgerTest, AReadIsChargedToTheFramesThatCostIt) {
  const LedgerCase cases[] = {
      {"handled frames pay for their read", kRefused, {{kHandled, 3, microseconds(30)}}, microseconds(6),
       microseconds(96), microseconds(0)},
      {"a flood of refused frames pays for its own", kHandled, {{kRefused, 1000, microseconds(2)}},
       microseconds(2000), microseconds(0), microseconds(4000)},
      // The request and the first refused frame share their time; every
      // frame after them is timed.
      {"a request before a flood of refused frames pays little of it", kHandled,
       {{kHandled, 1, microseconds(40)}, {kRefused, 500, microseconds(2)}}, microseconds(1002), microseconds(23),
       microseconds(2019)},
      {"a request after a flood of refused frames is charged none of it", kHandled,
       {{kRefused, 500, microseconds(2)}, {kHandled, 1, microseconds(40)}}, microseconds(1002), microseconds(4),
       microseconds(2038)},
      {"frames that alternate are each charged their own", kHandled,
       {{kHandled, 1, microseconds(40)}, {kRefused, 1, microseconds(2)}, {kHandled, 1, microseconds(40)},
        {kRefused, 1, microseconds(2)}},
       microseconds(8), microseconds(65), microseconds(27)},
      {"part of a frame is charged like the frame before it", kRefused, {}, microseconds(5), microseconds(0),
       microseconds(5)},
      {"part of a frame after a request", kHandled, {}, microseconds(5), microseconds(5), microseconds(0)},
  };
  for (const LedgerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point clock = kStart;
    ReadLedger ledger(c.before, kStart);
    microseconds handling(0);
    std::size_t bytes[2] = {0, 0};
    for (const Frames& run : c.frames) {
      for (int i = 0; i < run.count; ++i) {
        clock += run.each;
        handling += run.each;
        bytes[static_cast<std::size_t>(run.fate)] += run.bytes;
        ledger.Add(run.fate, run.bytes, [&] { return clock; });
      }
    }
    const ReadCharge charge = ledger.Close(c.reading, handling, clock);
    EXPECT_NEAR(charge.handled.count(), nanoseconds(c.handled).count(), 1000);
    EXPECT_NEAR(charge.refused.count(), nanoseconds(c.refused).count(), 1000);
    EXPECT_EQ((charge.handled + charge.refused).count(), nanoseconds(c.reading + handling).count());
    EXPECT_EQ(charge.handled_bytes, bytes[0]);
    EXPECT_EQ(charge.refused_bytes, bytes[1]);
    EXPECT_EQ(ledger.last(), c.frames.empty() ? c.before : c.frames.back().fate);
  }
}

TEST(ReadLedgerTest, ReadsOfOneKindReadNoClock) {
  ReadLedger ledger(kHandled, kStart);
  int readings = 0;
  for (int i = 0; i < 100; ++i) {
    ledger.Add(kRefused, 6, [&] {
      ++readings;
      return kStart;
    });
  }
  EXPECT_EQ(readings, 0);
  ledger.Add(kHandled, 6, [&] {
    ++readings;
    return kStart;
  });
  EXPECT_EQ(readings, 1);
}

// A peer's reads, each costing `charge`, the next one ready `every` after
// the one before (at once after a wait). The budgets' terms are the normal
// build's, whichever build runs the test.
struct StreamCase {
  const char* name;
  ReadCharge charge;
  int reads;
  microseconds every;
  // The time the stream took at the least and at the most; zero at the
  // most: as long as its reads were ready, it never waited.
  double min_seconds;
  double max_seconds;
};

// Plays the stream against a new budget; how long it took.
double Play(SocketBudget& budget, const ReadCharge& charge, int reads, microseconds every,
            Clock::time_point start) {
  Clock::time_point now = start;
  for (int i = 0; i < reads; ++i) {
    now = std::max(now, start + every * i);
    now = std::max(now, budget.ReadAgainAt(charge, now));
    // The read takes the receive thread its cost.
    now += charge.handled + charge.refused;
    budget.Charge(charge, now);
  }
  return std::chrono::duration<double>(now - start).count();
}

ReadCharge Handled(microseconds cost, std::size_t bytes) { return {cost, nanoseconds(0), bytes, 0}; }
ReadCharge Refused(microseconds cost, std::size_t bytes) { return {nanoseconds(0), cost, 0, bytes}; }

TEST(SocketBudgetTest, BurstsPassAtOnceAndFloodsArePacedToTheRate) {
  // How long a flood of `cost` seconds takes once it is paced: what its
  // burst and its bytes do not pay for, at the rate.
  auto paced = [](const SocketBudget::Terms& terms, double cost, double bytes) {
    return (cost - terms.burst - bytes * terms.per_byte) / terms.per_second;
  };
  const SocketBudget::Terms& handled = SocketBudget::kHandledTerms;
  const SocketBudget::Terms& refused = SocketBudget::kRefusedTerms;
  const StreamCase cases[] = {
      // A UI that asks and waits for each answer, as fast as it goes: 80% of
      // a core, 12 bytes a round trip.
      {"a request-answer peer at full speed for a second and a half never waits", Handled(microseconds(40), 12),
       30000, microseconds(50), 1.49, 1.51},
      {"an ordinary burst of requests passes at once", Handled(microseconds(40), 12), 10000, microseconds(0), 0.3,
       0.5},
      {"a person's pace never waits", Handled(microseconds(200), 30), 3600, microseconds(1000000), 3599, 3600},
      {"a few refused frames pass at once", Refused(microseconds(30), 6), 100, microseconds(0), 0.003, 0.0031},
      // 20 s of full speed is 10 s of processor time: the burst, then the rate.
      {"a flood of requests is paced to the rate", Handled(microseconds(10), 6), 1000000, microseconds(20),
       paced(handled, 10, 6e6) * 0.98, paced(handled, 10, 6e6) * 1.02},
      {"a flood of refused frames is paced to its rate", Refused(microseconds(1000), 6), 1000, microseconds(0),
       paced(refused, 1, 6e3) * 0.98, paced(refused, 1, 6e3) * 1.02},
      // Whole buffers of 64 KiB cost less than their bytes pay for.
      {"bytes pay for what they cost", Refused(microseconds(2000), 65536), 256, microseconds(0), 0.5, 0.52},
  };
  for (const StreamCase& c : cases) {
    SocketBudget budget(kStart, handled, refused);
    const double seconds = Play(budget, c.charge, c.reads, c.every, kStart);
    EXPECT_GE(seconds, c.min_seconds) << c.name;
    EXPECT_LE(seconds, c.max_seconds) << c.name;
  }
}

TEST(SocketBudgetTest, RefusedFramesAreNotChargedToGoodRequests) {
  SocketBudget budget(kStart, SocketBudget::kHandledTerms, SocketBudget::kRefusedTerms);
  // A minute of refused frames, as fast as the budget lets them through.
  const double flood = Play(budget, Refused(microseconds(1000), 6), 1000, microseconds(0), kStart);
  ASSERT_GT(flood, 60);
  Clock::time_point now = kStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(flood));
  // The connection that sent them waits for the refused frames' budget...
  const Clock::time_point ready = budget.ReadAgainAt(Refused(microseconds(1000), 6), now);
  EXPECT_GT(ready, now);
  EXPECT_LT(ready - now, std::chrono::seconds(1));
  // ...while one whose read held good requests only (a session that took
  // the flood's place) is read again at once...
  EXPECT_EQ(budget.ReadAgainAt(Handled(microseconds(40), 12), now), now);
  // ...and a read that mixed both waits for the debt.
  EXPECT_EQ(budget.ReadAgainAt({microseconds(40), microseconds(2), 12, 6}, now), ready);
  // Then good requests have their whole burst: 1.4 s of them at once
  // passes without a wait.
  for (int i = 0; i < 1400; ++i) budget.Charge(Handled(microseconds(1000), 12), ready);
  EXPECT_EQ(budget.ReadAgainAt(Handled(microseconds(1000), 12), ready), ready);
}

}  // namespace
}  // namespace orbion_mac::modules
