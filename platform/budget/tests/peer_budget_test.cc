// A budget lets a burst through at once, paces a sustained flood to its
// rate, refills with the peer's bytes, and makes a peer wait only until it
// has refilled; a budget of processor time charges what was spent between
// two looks, or nothing.
#include "peer_budget.h"
#include "processor_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace {

using orbion_platform::PeerBudget;
using Clock = PeerBudget::Clock;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

struct StreamCase {
  const char* name;
  PeerBudget::Terms terms;
  milliseconds every;      // one command of cost 1 this often
  int commands;            // this many
  std::size_t bytes_each;  // sent with each
  int taken;               // of which the budget holds
};

// Commands of cost 1 at a steady pace; how many the budget takes.
TEST(PeerBudgetTest, TakesABurstAtOnceAndASustainedStreamAtItsRate) {
  const StreamCase cases[] = {
      {"a burst within the budget passes whole", {4, 0.1, 0}, milliseconds(0), 4, 0, 4},
      {"past the burst, nothing more at once", {4, 0.1, 0}, milliseconds(0), 10, 0, 4},
      {"a person's pace never meets the bound", {4, 1, 0}, milliseconds(1000), 100, 0, 100},
      // 60 s at 10 a second: the burst, then one a second.
      {"a flood is paced to the rate", {4, 1, 0}, milliseconds(100), 600, 0, 4 + 59},
      // Each command's bytes pay for half of it: past the burst, every
      // other one.
      {"the bytes sent refill it", {4, 0, 1.0 / 2048}, milliseconds(0), 100, 1024, 7 + 46},
      {"a budget that never refills holds its burst", {3, 0, 0}, milliseconds(1), 50, 0, 3},
  };
  for (const StreamCase& c : cases) {
    PeerBudget budget(c.terms, kStart);
    int taken = 0;
    for (int i = 0; i < c.commands; ++i) {
      budget.Received(c.bytes_each);
      if (budget.TryTake(1, kStart + c.every * i)) ++taken;
    }
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

TEST(PeerBudgetTest, ACostChargedAfterTheWorkIsWaitedOutAtTheRate) {
  // Half a second of burst, 2% of a core.
  PeerBudget budget({0.5, 0.02, 0}, kStart);
  budget.Charge(0.4, kStart);
  EXPECT_TRUE(budget.HasRoom(kStart));
  EXPECT_EQ(budget.RoomAt(kStart), kStart);
  budget.Charge(0.2, kStart);  // 0.1 s in debt
  EXPECT_FALSE(budget.HasRoom(kStart));
  const Clock::time_point room = budget.RoomAt(kStart);
  // 0.1 s at 2% of a core: 5 s.
  EXPECT_NEAR(std::chrono::duration<double>(room - kStart).count(), 5.0, 1e-3);
  EXPECT_FALSE(budget.HasRoom(kStart + milliseconds(4900)));
  EXPECT_TRUE(budget.HasRoom(room + milliseconds(1)));
}

TEST(PeerBudgetTest, ATakeThatDoesNotFitTakesNothing) {
  PeerBudget budget({2, 1, 0}, kStart);
  EXPECT_FALSE(budget.TryTake(3, kStart));  // more than it ever holds
  EXPECT_DOUBLE_EQ(budget.Level(kStart), 2);
  EXPECT_EQ(budget.ReadyAt(3, kStart), Clock::time_point::max());
  EXPECT_TRUE(budget.TryTake(2, kStart));
  EXPECT_EQ(budget.ReadyAt(1, kStart), kStart + std::chrono::seconds(1));
}

TEST(PeerBudgetTest, NeverHoldsMoreThanItsBurst) {
  PeerBudget budget({2, 1, 1}, kStart);
  budget.Received(1000);
  EXPECT_DOUBLE_EQ(budget.Level(kStart + std::chrono::hours(5)), 2);
}

TEST(PeerBudgetTest, AnOlderTimeNeitherRefillsNorMovesTheLookBack) {
  PeerBudget budget({1, 1, 0}, kStart);
  budget.Charge(1, kStart + std::chrono::seconds(10));
  EXPECT_DOUBLE_EQ(budget.Level(kStart), 0);
  EXPECT_NEAR(budget.Level(kStart + std::chrono::milliseconds(10500)), 0.5, 1e-9);
}

// Bytes sent over a while pay what the time did not: whichever is more,
// never both.
TEST(PeerBudgetTest, BytesSentOverAWhileRefillOnlyBeyondTheTime) {
  struct Case {
    const char* name;
    std::size_t bytes;
    milliseconds over;
    double level;  // after a second, from empty
  } cases[] = {
      {"the time pays more: the bytes add nothing", 100, milliseconds(1000), 1},
      {"the bytes pay more: they make up the rest", 3000, milliseconds(1000), 3},
      {"bytes at once: all they are worth", 3000, milliseconds(0), 4},
  };
  for (const Case& c : cases) {
    // 1 a second, 1 for each 1,000 bytes.
    PeerBudget budget({10, 1, 1.0 / 1000}, kStart);
    budget.Charge(10, kStart);
    budget.Level(kStart + std::chrono::seconds(1));
    budget.ReceivedOver(c.bytes, c.over);
    EXPECT_NEAR(budget.Level(kStart + std::chrono::seconds(1)), c.level, 1e-9) << c.name;
  }
}

TEST(PeerBudgetTest, ABudgetWithoutARateWaitsForBytesOnly) {
  PeerBudget budget({1, 0, 0.5}, kStart);
  budget.Charge(2, kStart);
  EXPECT_EQ(budget.RoomAt(kStart), Clock::time_point::max());
  budget.Received(4);
  EXPECT_TRUE(budget.HasRoom(kStart));
}

// What was spent between two looks is charged, with the bytes sent
// meanwhile paying what the time did not; a look that passes charges
// nothing, and the next spend counts from it.
TEST(PeerBudgetTest, AProcessorBudgetChargesWhatWasSpentSinceTheLastLook) {
  using orbion_platform::ProcessorBudget;
  using std::chrono::nanoseconds;
  // A second at once, 1% of a core, 1 s for each 1,000 bytes.
  ProcessorBudget budget({1, 0.01, 1.0 / 1000}, kStart, nanoseconds(0));
  budget.Charge(0, kStart + milliseconds(100), std::chrono::milliseconds(600));
  EXPECT_NEAR(budget.Level(kStart + milliseconds(100)), 0.4, 1e-9);
  // Spent while nobody was charged: passed over.
  budget.Pass(kStart + milliseconds(200), std::chrono::milliseconds(900));
  EXPECT_NEAR(budget.Level(kStart + milliseconds(200)), 0.401, 1e-9);
  // 0.5 s spent over a second with 300 bytes: they pay 0.3, the time 0.01.
  budget.Charge(300, kStart + milliseconds(1200), std::chrono::milliseconds(1400));
  EXPECT_NEAR(budget.Level(kStart + milliseconds(1200)), 0.401 + 0.01 + 0.29 - 0.5, 1e-9);
}

}  // namespace
