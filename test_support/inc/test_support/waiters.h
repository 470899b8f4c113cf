#pragma once

// Waiting helpers for tests with threads: wait for a condition, never for a
// length of time. Every wait has a generous deadline so that a broken test
// fails instead of hanging; the deadline is never what a test relies on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace test_support {

constexpr std::chrono::seconds kWaitDeadline{60};

// Polls `condition` (on the calling thread) until it holds; false when the
// deadline passed first.
bool AwaitCondition(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = kWaitDeadline);

// Counts events from any thread; lets a thread wait until a number is reached.
class Counter {
 public:
  void Increment();
  std::size_t Value();
  // False when the deadline passed before the count reached `target`.
  bool WaitFor(std::size_t target, std::chrono::milliseconds deadline = kWaitDeadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// Closed until Open(); Wait() blocks until then.
class Gate {
 public:
  void Open();
  bool IsOpen();
  // False when the deadline passed while the gate was still closed.
  bool Wait(std::chrono::milliseconds deadline = kWaitDeadline);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace test_support
