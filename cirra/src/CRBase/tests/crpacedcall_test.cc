// Commands a peer may repeat at will run at once while their kind's budget
// holds one: a burst and a person's pace never wait, each kind has its
// own budget, a sustained flood is paced to its kind's rate with the newest
// waiting one carried out, and a command waits behind another kind only
// when it follows it (a play behind the start sent ahead of it). Each
// stretch a kind kept a command for later is a hold, counted and told in
// one line per kind when the program's loop ends or the pacing goes.
#include "CRPacedCall.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CRLog.h"
#include "hold_count.h"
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

enum Kind { kStart, kSchedule, kPlay };

// Three kinds as the window program has them: a schedule and a play
// follow the start.
std::map<int, CRPacedCall::Kind> Kinds(CRPacedCall::Terms terms) {
  return {{kStart, {"start", terms, {}}},
          {kSchedule, {"schedule", terms, {kStart}}},
          {kPlay, {"play", terms, {kStart}}}};
}

struct Sent {
  int at_ms;  // on the test's clock
  Kind kind;
};

struct PaceCase {
  const char* name;
  std::vector<Sent> sent;
  // Run when they came, by kind, and the kinds left waiting.
  std::vector<int> ran_at_once;  // start, schedule, play
  std::vector<bool> left_waiting;
};

std::vector<Sent> Every(Kind kind, int count, int every_ms, int from_ms = 0) {
  std::vector<Sent> sent;
  for (int i = 0; i < count; ++i) sent.push_back({from_ms + i * every_ms, kind});
  return sent;
}

std::vector<Sent> Then(std::vector<Sent> first, const std::vector<Sent>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A burst of three at once, one more a second; the clock is the test's
// and no timer runs: what runs, runs as it comes.
TEST(PacedCallTest, ABurstAndAPersonsPacePassAtOnceAndEachKindHasItsOwnBudget) {
  TestApplication application;
  const PaceCase cases[] = {
      {"a burst passes at once", Every(kStart, 3, 0), {3, 0, 0}, {false, false, false}},
      {"past the burst the next waits", Every(kStart, 5, 0), {3, 0, 0}, {true, false, false}},
      {"a person's pace never waits", Every(kStart, 60, 1000), {60, 0, 0}, {false, false, false}},
      {"nor do a start and a play a second apart, for ever",
       Then(Every(kStart, 30, 2000), Every(kPlay, 30, 2000, 1000)), {30, 0, 30}, {false, false, false}},
      {"a flood of schedules takes nothing of the starts' or plays'",
       Then(Every(kSchedule, 100, 10), Then(Every(kStart, 3, 0, 1000), Every(kPlay, 3, 0, 1000))), {3, 3, 3},
       {false, true, false}},
      {"a play waits behind the start that came before it and waits",
       Then(Every(kStart, 4, 0), Every(kPlay, 1, 0, 10)), {3, 0, 0}, {true, false, true}},
      {"a start does not wait behind a play", Then(Every(kPlay, 4, 0), Every(kStart, 1, 0, 10)), {1, 0, 3},
       {false, false, true}},
  };
  CRPacedCall::Terms terms;
  terms.burst = 3;
  terms.per_second = 1;
  for (const PaceCase& c : cases) {
    const CRPacedCall::Clock::time_point start = CRPacedCall::Clock::now();
    CRPacedCall::Clock::time_point now = start;
    std::vector<int> ran(3, 0);
    CRPacedCall paced(Kinds(terms), [&now] { return now; });
    std::vector<Sent> in_time = c.sent;
    std::stable_sort(in_time.begin(), in_time.end(), [](const Sent& a, const Sent& b) { return a.at_ms < b.at_ms; });
    for (const Sent& sent : in_time) {
      now = start + std::chrono::milliseconds(sent.at_ms);
      int before = ran[sent.kind];
      paced.run(sent.kind, [&ran, kind = sent.kind] { ++ran[kind]; });
      // One that waits never runs here: no timer runs.
      EXPECT_LE(ran[sent.kind], before + 1) << c.name;
    }
    EXPECT_EQ(ran, c.ran_at_once) << c.name;
    for (int kind : {kStart, kSchedule, kPlay}) EXPECT_EQ(paced.waiting(kind), c.left_waiting[kind]) << c.name << kind;
  }
}

// A sustained flood is paced to the rate: however fast the commands come,
// no more run than the burst and the rate allow, and the newest waiting
// one is the last to run. The clock is the system's; the bound holds
// whatever the machine's load.
TEST(PacedCallTest, ASustainedFloodIsPacedToTheRateAndTheNewestRuns) {
  TestApplication application;
  CRPacedCall::Terms terms;
  terms.burst = 3;
  terms.per_second = 20;
  std::vector<int> ran;
  CRPacedCall paced(Kinds(terms));
  const auto began = CRPacedCall::Clock::now();
  for (int i = 1; i <= 200; ++i) {
    paced.run(kStart, [&ran, i] { ran.push_back(i); });
    std::this_thread::sleep_for(2ms);
    QCoreApplication::processEvents();
  }
  const double seconds = std::chrono::duration<double>(CRPacedCall::Clock::now() - began).count();
  EXPECT_LE(static_cast<double>(ran.size()), terms.burst + terms.per_second * seconds + 1) << seconds << " s";
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !paced.waiting();
  }));
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back(), 200) << "the newest waiting one in the place of those before it";
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  // Held past the burst: each one that waited, with those in its place,
  // one hold (a pause of this thread may let one pass at once).
  EXPECT_GT(paced.holds(kStart).times, 0u);
  EXPECT_LE(paced.holds(kStart).times, ran.size() - 3);
  EXPECT_EQ(paced.holds(kPlay).times, 0u);
}

// The waiting ones run once their budget refilled, in the order they came:
// a play behind the start it follows, though its own budget had room; the
// bytes received refill the budgets too, and a budget that refills with
// bytes alone waits for them.
TEST(PacedCallTest, WaitingCallsRunInTheOrderTheyCameOnceTheirBudgetRefilled) {
  TestApplication application;
  std::vector<std::string> ran;
  auto spin = [&](std::size_t count) {
    return test_support::AwaitCondition([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return ran.size() >= count;
    });
  };
  CRPacedCall::Terms terms;
  terms.burst = 1;
  terms.per_second = 20;
  // The five come at one moment of the clock, however slowly this thread
  // runs them; then the clock is the system's and the timer runs them.
  const CRPacedCall::Clock::time_point came = CRPacedCall::Clock::now();
  bool at_once = true;
  CRPacedCall paced(Kinds(terms), [&] { return at_once ? came : CRPacedCall::Clock::now(); });
  auto run = [&](Kind kind, const std::string& name) { paced.run(kind, [&ran, name] { ran.push_back(name); }); };
  run(kStart, "start 1");
  run(kStart, "start 2");
  run(kPlay, "play 1");
  run(kStart, "start 3");
  run(kSchedule, "schedule 1");
  EXPECT_EQ(ran, std::vector<std::string>{"start 1"});
  at_once = false;
  ASSERT_TRUE(spin(4)) << ran.size();
  EXPECT_EQ(ran, (std::vector<std::string>{"start 1", "start 3", "play 1", "schedule 1"}));
  // One hold for each kind that waited: a start replaced by a newer one
  // waited once.
  for (Kind kind : {kStart, kSchedule, kPlay}) EXPECT_EQ(paced.holds(kind).times, 1u) << kind;

  // By bytes alone: a kilobyte for each.
  CRPacedCall::Terms by_bytes;
  by_bytes.burst = 1;
  by_bytes.per_byte = 1.0 / 1000;
  CRPacedCall launches(CRPacedCall::Kind{"launch", by_bytes, {}});
  ran.clear();
  launches.run([&ran] { ran.push_back("launch 1"); });
  launches.run([&ran] { ran.push_back("launch 2"); });
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(ran.size(), 1u);
  launches.received(990);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(ran.size(), 1u);
  launches.received(20);
  ASSERT_TRUE(spin(2));
  EXPECT_EQ(ran.back(), "launch 2");
  EXPECT_EQ(launches.holds().times, 1u);

  // A call still waiting when its pacing goes never runs.
  ran.clear();
  {
    CRPacedCall gone(CRPacedCall::Kind{"launch", by_bytes, {}});
    gone.run([&ran] { ran.push_back("a"); });
    gone.run([&ran] { ran.push_back("b"); });
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

// Each kind tells its holds in one line once: when the program's loop ends
// (the programs end without destroying what their delegates own), or when
// the pacing goes first; a kind that never waited says so too, and a call
// still waiting at the end was held until then.
TEST(PacedCallTest, EachKindTellsItsHoldsInOneLineOnce) {
  TestApplication application;
  std::mutex lines_mutex;
  std::string lines;
  CRLog::sharedInstance().setLogHandler([&](int32_t, const std::string& message) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    lines += message + "\n";
  });
  auto told = [&](const char* place) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    return orbion_platform::ReadHolds(lines, place);
  };
  CRPacedCall::Terms terms;
  terms.burst = 1;
  terms.per_second = 1;
  const struct {
    const char* name;
    bool loop_ends;  // the loop ends before the pacing goes
  } cases[] = {{"the pacing goes", false}, {"the loop ends first", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(lines_mutex);
      lines.clear();
    }
    const CRPacedCall::Clock::time_point start = CRPacedCall::Clock::now();
    CRPacedCall::Clock::time_point now = start;
    {
      CRPacedCall paced(Kinds(terms), [&now] { return now; });
      for (int i = 0; i < 3; ++i) paced.run(kStart, [] {});
      paced.run(kPlay, [] {});  // behind the start that waits
      now = start + 1500ms;
      if (c.loop_ends) {
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        ASSERT_TRUE(told("[PacedCall]start")) << "told at the loop's end";
      }
      now = start + 3000ms;
    }
    const auto start_holds = told("[PacedCall]start");
    const auto play_holds = told("[PacedCall]play");
    const auto schedule_holds = told("[PacedCall]schedule");
    ASSERT_TRUE(start_holds && play_holds && schedule_holds) << lines;
    EXPECT_EQ(start_holds->times, 1u) << "once: " << lines;
    EXPECT_EQ(start_holds->total, c.loop_ends ? 1500ms : 3000ms) << "until the end";
    EXPECT_EQ(play_holds->times, 1u);
    EXPECT_EQ(schedule_holds->times, 0u) << "said though nothing waited";
  }
  CRLog::sharedInstance().setLogHandler({});
}

}  // namespace
