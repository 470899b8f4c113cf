// Commands a peer may repeat at will run at most once in a spacing,
// and all of them within a budget that grows with the time and the bytes
// received: one asked for sooner waits, and the newest waiting one is the
// one that runs; the kinds wait in one line, in the order they came.
#include "CRPacedCall.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "test_support/waiters.h"

namespace {

using namespace std::chrono_literals;

// The test's application object: the calls wait on its timers.
struct TestApplication {
  int argc = 1;
  char name[20] = "crpacedcall_test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

TEST(PacedCallTest, ACallWithinTheSpacingWaitsAndTheNewestReplacesTheOneWaiting) {
  TestApplication application;
  std::vector<int> ran;
  {
    CRPacedCall paced(1h);
    for (int call = 1; call <= 3; ++call) paced.run([&ran, call] { ran.push_back(call); });
    EXPECT_EQ(ran, std::vector<int>{1}) << "the first at once, the others wait";
    EXPECT_TRUE(paced.waiting());
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, std::vector<int>{1}) << "a call still waiting when its pacing goes never runs";

  // Without a spacing every call runs at once; with one, the waiting call
  // runs once it has passed (the newest of those asked for).
  ran.clear();
  CRPacedCall unpaced(0ms);
  for (int call = 1; call <= 3; ++call) unpaced.run([&ran, call] { ran.push_back(call); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  ran.clear();
  CRPacedCall paced(20ms);
  paced.run([&ran] { ran.push_back(1); });
  paced.run([&ran] { ran.push_back(2); });
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ran.size() == 2;
  }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(paced.waiting());
}

// The kinds wait in one line, in the order they came: a play that comes
// while a start waits runs after it, even when no play ran before; a newer
// start replaces the waiting one in its place; each kind keeps the spacing
// from its own last run. The clock is the test's: nothing is due until it
// moves.
TEST(PacedCallTest, KindsWaitInTheOrderTheyCameAndANewerOneTakesTheWaitingOnesPlace) {
  TestApplication application;
  enum Kind { kStart, kSchedule, kPlay };
  auto now = CRPacedCall::Clock::now();
  std::vector<std::string> ran;
  CRPacedCall paced(20ms, [&now] { return now; });
  auto run = [&](Kind kind, const std::string& name) { paced.run(kind, [&ran, name] { ran.push_back(name); }); };
  auto spin = [&](std::size_t count) {
    return test_support::AwaitCondition([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return ran.size() >= count;
    });
  };

  run(kStart, "start 1");
  run(kStart, "start 2");
  run(kPlay, "play 1");
  run(kStart, "start 3");
  run(kSchedule, "schedule 1");
  EXPECT_EQ(ran, std::vector<std::string>{"start 1"}) << "the play waits behind the start, though no play ran";
  EXPECT_TRUE(paced.waiting());

  now += 20ms;
  ASSERT_TRUE(spin(4)) << ran.size();
  EXPECT_EQ(ran, (std::vector<std::string>{"start 1", "start 3", "play 1", "schedule 1"}));
  EXPECT_FALSE(paced.waiting());

  // Each kind's own spacing: a start and a play just after theirs wait, a
  // schedule whose spacing passed waits behind them.
  run(kPlay, "play 2");
  run(kSchedule, "schedule 2");
  run(kStart, "start 4");
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.size(), 4u);
  now += 20ms;
  ASSERT_TRUE(spin(7)) << ran.size();
  EXPECT_EQ(ran, (std::vector<std::string>{"start 1", "start 3", "play 1", "schedule 1", "play 2", "schedule 2",
                                           "start 4"}));
}

// Past the budget a dear command waits, however far apart its kind's
// spacing lets them come, until the time or the bytes received give it
// room (a play every 0.21 s made a game window each: 12% of a core); the
// budget never holds more than its few at once. The clock is the test's.
TEST(PacedCallTest, CommandsPastTheBudgetWaitForTimeOrBytes) {
  TestApplication application;
  auto now = CRPacedCall::Clock::now();
  CRDearCommandBudget::Terms terms;
  terms.most = 2;
  terms.per_credit = 100ms;
  terms.bytes_per_credit = 1000;
  std::vector<int> ran;
  CRPacedCall paced(1ms, terms, [&now] { return now; });
  auto run = [&](int call) { paced.run([&ran, call] { ran.push_back(call); }); };
  auto spin = [&](std::size_t count) {
    return test_support::AwaitCondition([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return ran.size() >= count;
    });
  };
  auto settle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };

  // Each millisecond gives a hundredth of a credit.
  run(1);
  now += 1ms;
  run(2);
  now += 1ms;
  run(3);
  settle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "the budget's two at once, then a wait";
  EXPECT_TRUE(paced.waiting());

  // Bytes give room: 970 are not enough, 20 more are.
  paced.received(970);
  settle();
  EXPECT_EQ(ran.size(), 2u);
  paced.received(20);
  ASSERT_TRUE(spin(3));
  EXPECT_EQ(ran.back(), 3);

  // So does the time.
  now += 1ms;
  run(4);
  settle();
  EXPECT_EQ(ran.size(), 3u);
  now += 100ms;
  ASSERT_TRUE(spin(4));
  EXPECT_EQ(ran.back(), 4);

  // A long quiet time and many bytes give no more than the few at once.
  now += 1h;
  paced.received(1 << 20);
  for (int call = 5; call <= 7; ++call) {
    run(call);
    now += 1ms;
  }
  settle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(paced.waiting());
}

}  // namespace
