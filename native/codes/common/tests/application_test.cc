#include "application.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/waiters.h"
#include "thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records the loop's calls and pauses. The last-tick time of the loop is
// shared by the whole process; CTest runs every case in a process of its
// own, so each case here begins with a fresh one.
class TestApp : public common::Application {
 public:
  TestApp() {
    SetLoopPause([this](std::chrono::nanoseconds pause) {
      events.push_back("pause");
      std::this_thread::sleep_for(pause);
    });
  }

  void Exec() override {
    events.push_back("exec");
    exec_times.push_back(Clock::now());
    if (on_exec) on_exec(static_cast<int>(exec_times.size()));
  }
  void ShutDown() override {
    events.push_back("shutdown");
    if (on_shutdown) on_shutdown();
  }

  // Events after removing the pauses that come before the first Exec.
  std::vector<std::string> EventsFromFirstExec() const {
    auto first = events.begin();
    while (first != events.end() && *first == "pause") ++first;
    return {first, events.end()};
  }

  std::function<void(int)> on_exec;  // called with the number of the Exec
  std::function<void()> on_shutdown;
  std::vector<std::string> events;
  std::vector<Clock::time_point> exec_times;
};

void InitLoop(TestApp& app, bool loop, uint32_t interval_ms) {
  const char* argv[] = {"/opt/orbion/OrbionMac"};
  ASSERT_TRUE(app.Init(1, argv, L"OrbionMac", loop, interval_ms, true, L""));
}

TEST(ApplicationTest, TickRule) {
  const struct {
    int64_t now;
    int64_t last;
    uint32_t interval_ms;
    bool due;
  } cases[] = {
      {1'000'000'000, 1'000'000'000, 100, false},
      {1'100'000'000, 1'000'000'000, 100, false},  // exactly one interval: not yet
      {1'100'000'001, 1'000'000'000, 100, true},
      {5'000'000'000, 1'000'000'000, 100, true},   // missed ticks are not caught up
      {1'000'000'000, 1'000'000'000, 0, false},
      {1'000'000'001, 1'000'000'000, 0, true},
      {999'999'999, 1'000'000'000, 0, false},
      {4'295'967'296'000'000, 1'000'000, 4'294'967'295, true},  // the largest interval
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::IsTickDue(c.now, c.last, c.interval_ms), c.due) << c.now << " " << c.last << " " << c.interval_ms;
  }
}

TEST(ApplicationTest, InitKeepsArgumentsAndMakesSessionId) {
  TestApp app;
  app.SetExitValue(9);
  const char* argv[] = {"/opt/orbion/OrbionMac", "--flag", ""};
  ASSERT_TRUE(app.Init(3, argv, L"OrbionMac", true, 100, true, L""));
  EXPECT_EQ(app.GetCmdParams(), (std::vector<std::string>{"/opt/orbion/OrbionMac", "--flag", ""}));
  EXPECT_EQ(app.GetExitValue(), 0);
  EXPECT_EQ(app.GetMachineId(), "");
  EXPECT_EQ(app.GetAppVersion(), 5u);
  const std::regex uuid_text("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  EXPECT_TRUE(std::regex_match(app.GetSessionId(), uuid_text)) << app.GetSessionId();

  TestApp other;
  ASSERT_TRUE(other.Init(0, nullptr, L"OrbionMac", true, 100, true, L"Override"));
  EXPECT_TRUE(other.GetCmdParams().empty());
  EXPECT_TRUE(std::regex_match(other.GetSessionId(), uuid_text));
  EXPECT_NE(other.GetSessionId(), app.GetSessionId());

  TestApp negative;
  ASSERT_TRUE(negative.Init(-1, argv, L"", true, 100, false, L""));
  EXPECT_TRUE(negative.GetCmdParams().empty());
}

TEST(ApplicationTest, WithoutLoopExecRunsOnceWithoutPause) {
  TestApp app;
  InitLoop(app, false, 100);
  app.Run();
  EXPECT_EQ(app.events, (std::vector<std::string>{"exec", "shutdown"}));
}

TEST(ApplicationTest, ExitBeforeRunSkipsExec) {
  TestApp app;
  InitLoop(app, true, 100);
  app.ExitApp();
  app.Run();
  EXPECT_EQ(app.events, (std::vector<std::string>{"shutdown"}));
}

// The first Exec comes only after one interval, each further one at least
// one interval after the one before, and ExitApp inside an Exec ends the
// loop after that Exec without a further pause.
TEST(ApplicationTest, ExecFollowsTheIntervalAndExitInsideExecEndsLoop) {
  constexpr int kInterval = 150;
  TestApp app;
  InitLoop(app, true, kInterval);
  app.on_exec = [&](int n) {
    if (n == 3) app.ExitApp();
  };
  const Clock::time_point start = Clock::now();
  app.Run();

  ASSERT_EQ(app.exec_times.size(), 3u);
  for (std::size_t n = 1; n <= 3; ++n) {
    EXPECT_GE(app.exec_times[n - 1] - start, milliseconds(n * kInterval)) << "Exec " << n;
  }
  ASSERT_FALSE(app.events.empty());
  EXPECT_EQ(app.events.front(), "pause") << "the first pass does not tick";
  const std::vector<std::string> tail(app.events.end() - 2, app.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"exec", "shutdown"}));
}

TEST(ApplicationTest, SlowExecIsFollowedAtOnce) {
  constexpr int kInterval = 100;
  TestApp app;
  InitLoop(app, true, kInterval);
  app.on_exec = [&](int n) {
    if (n == 1) std::this_thread::sleep_for(milliseconds(2 * kInterval));
    if (n == 2) app.ExitApp();
  };
  app.Run();
  EXPECT_EQ(app.EventsFromFirstExec(), (std::vector<std::string>{"exec", "exec", "shutdown"}));
}

TEST(ApplicationTest, SecondRunGoesOnFromTheLastTickOfTheFirst) {
  constexpr int kInterval = 100;
  TestApp first;
  InitLoop(first, true, kInterval);
  first.on_exec = [&](int) { first.ExitApp(); };
  first.Run();

  // Let more than one interval pass since that tick.
  std::this_thread::sleep_for(milliseconds(2 * kInterval));
  TestApp second;
  InitLoop(second, true, kInterval);
  second.on_exec = [&](int) { second.ExitApp(); };
  second.Run();
  EXPECT_EQ(second.events, (std::vector<std::string>{"exec", "shutdown"}));
}

TEST(ApplicationTest, ShutDownRunsWhenExecThrows) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "single");
    TestApp app;
    InitLoop(app, loop, 0);
    app.on_exec = [](int) { throw std::runtime_error("tick failed"); };
    EXPECT_THROW(app.Run(), std::runtime_error);
    EXPECT_EQ(app.EventsFromFirstExec(), (std::vector<std::string>{"exec", "shutdown"}));
  }
}

// As in the client: a socket's accept loop holds a worker of the pool until
// ShutDown closes the socket and ends the pool. An exception from Exec must
// not leave the worker held: the pool's own end at process exit would wait
// for it for ever.
TEST(ApplicationTest, AnExceptionFromExecStillReleasesWhatShutDownEnds) {
  common::ThreadPool pool;
  pool.Initialize();
  const int closed = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(closed, 0);
  std::atomic<bool> accept_loop_began{false}, accept_loop_ended{false};
  pool.AddTask(
      [&] {
        accept_loop_began = true;
        pollfd wake{closed, POLLIN, 0};
        while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
        accept_loop_ended = true;
      },
      nullptr);
  // A pool ended before a worker took the task drops it unrun.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return accept_loop_began.load(); }));
  TestApp app;
  InitLoop(app, true, 0);
  app.on_exec = [](int) { throw std::runtime_error("tick failed"); };
  app.on_shutdown = [&] {
    eventfd_write(closed, 1);
    pool.Finalize();
  };
  EXPECT_THROW(app.Run(), std::runtime_error);
  EXPECT_TRUE(accept_loop_ended) << "the worker is still held";
  // Released here in any case, so that a failure ends the test too.
  eventfd_write(closed, 1);
  pool.Finalize();
  close(closed);
}

}  // namespace
