#include "test_support/waiters.h"

#include <thread>

namespace test_support {

bool AwaitCondition(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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
