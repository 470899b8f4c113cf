// The pump's timer while the main thread is behind: a firing that finds the
// pump it queued before not yet run queues nothing (pumps piled up on the
// main queue, each with its part of a flood, and an end queued in order
// after them waited for them all), and the first firing after it ran
// queues the next.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "PumpTimer.h"
#include "test_support/waiters.h"

namespace {

TEST(PumpTimer, QueuesNoPumpWhileTheLastHasNotRun) {
  std::mutex mutex;
  std::vector<std::function<void()>> queued;  // not run until the test runs them
  auto queued_count = [&] {
    std::lock_guard lock(mutex);
    return queued.size();
  };
  int pumps = 0;
  cirra4orbion::PumpTimer timer(
      "pump-timer-test", std::chrono::milliseconds(1), [&pumps] { ++pumps; },
      [&](std::function<void()> call) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(call));
      });
  ASSERT_TRUE(test_support::AwaitCondition([&] { return timer.missed() >= 5; }));
  EXPECT_EQ(queued_count(), 1u) << "one pump queued while it had not run";
  std::function<void()> first;
  {
    std::lock_guard lock(mutex);
    first = queued.front();
  }
  first();
  EXPECT_EQ(pumps, 1);
  ASSERT_TRUE(test_support::AwaitCondition([&] { return queued_count() == 2; }));
  const std::uint64_t missed = timer.missed();
  ASSERT_TRUE(test_support::AwaitCondition([&] { return timer.missed() >= missed + 5; }));
  timer.cancel();
  EXPECT_EQ(queued_count(), 2u);
}

}  // namespace
