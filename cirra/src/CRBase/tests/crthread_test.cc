// Threads started through the programs' own helper: named as asked, and
// able to report a stack overflow (a SIGSEGV handler on the alternate
// stack runs), in a forked copy of the test process that overflows a stack.

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "CRThread.h"
#include "test_support/forked_child.h"
#include "test_support/keep_frames.h"

namespace {

constexpr int kHandledStatus = 42;

// Far beyond any thread's stack; read at run time so the recursion stays.
volatile int g_depth_limit = 1 << 30;

// The frame is used at an index that changes with the depth, so every
// compiler keeps its 512 bytes: a frame cut to a few bytes makes so many
// calls before the stack ends that ThreadSanitizer's own record of the
// calls in progress overflows first and the handler dies in the sanitizer.
ORBION_KEEP_FRAME int Recurse(int depth) {
  volatile char frame[512];
  const size_t slot = static_cast<size_t>(depth) % sizeof frame;
  frame[slot] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return 0;
  int below = Recurse(depth + 1);
  return below + frame[slot];
}

void OnOverflow(int, siginfo_t*, void*) { ::_exit(kHandledStatus); }

// Ends with kHandledStatus when the overflow's SIGSEGV could be handled.
int OverflowOn(const std::function<std::thread(std::function<void()>)>& start) {
  struct sigaction action {};
  action.sa_sigaction = OnOverflow;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, nullptr) != 0) return 1;
  start([] { Recurse(0); }).join();
  return 2;
}

TEST(CRThreadTest, AStackOverflowOnTheProgramsThreadsCanBeHandled) {
  struct Case {
    const char* name;
    std::function<std::thread(std::function<void()>)> start;
  };
  const Case cases[] = {
      {"a thread the helper started", [](std::function<void()> body) { return CRThread::start("overflow", body); }},
      {"a thread started elsewhere that holds a stack",
       [](std::function<void()> body) {
         return std::thread([body] {
           CRThread::holdCrashStack();
           CRThread::holdCrashStack();  // a second call keeps the first
           body();
         });
       }},
  };
  for (const Case& c : cases) {
    test_support::ForkedChild child([&] { return OverflowOn(c.start); });
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), kHandledStatus) << c.name;
  }
}

TEST(CRThreadTest, TheThreadCarriesItsQueuesNameCutToWhatTheSystemKeeps) {
  const std::pair<std::string, std::string> cases[] = {
      {"com.long", "com.long"},
      {"com.cirra.network.monitor", "com.cirra.netwo"},
  };
  for (const auto& [name, expected] : cases) {
    std::string seen;
    CRThread::start(name, [&seen] {
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      seen = buffer;
    }).join();
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
