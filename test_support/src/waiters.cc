#include "test_support/waiters.h"

#include <algorithm>
#include <thread>

namespace test_support {

bool AwaitCondition(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const auto end = steady_clock::now() + deadline;
  // Polls often at first, then less: a condition that takes a screenshot or
  // parses a whole log costs processor time the programs under test need,
  // so the pause also grows with what the last check cost (it is busy at
  // most half the time).
  milliseconds pause{1};
  for (;;) {
    const auto checked = steady_clock::now();
    if (condition()) return true;
    const auto now = steady_clock::now();
    if (now >= end) return false;
    const auto cost = std::chrono::duration_cast<milliseconds>(now - checked);
    std::this_thread::sleep_for(std::min(std::max(pause, cost), milliseconds(200)));
    pause = std::min(pause * 2, milliseconds(16));
  }
}

void Counter::Increment() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++count_;
  changed_.notify_all();
}

std::size_t Counter::Value() {
  std::lock_guard<std::mutex> guard(mutex_);
  return count_;
}

bool Counter::WaitFor(std::size_t target, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, deadline, [&] { return count_ >= target; });
}

void Gate::Open() {
  std::lock_guard<std::mutex> guard(mutex_);
  open_ = true;
  opened_.notify_all();
}

bool Gate::IsOpen() {
  std::lock_guard<std::mutex> guard(mutex_);
  return open_;
}

bool Gate::Wait(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> guard(mutex_);
  return opened_.wait_for(guard, deadline, [&] { return open_; });
}

}  // namespace test_support
