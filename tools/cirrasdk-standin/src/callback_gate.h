#pragma once

// Lets callbacks through until it is closed, and makes closing wait for the
// callbacks that are running on other threads, so that nothing is called
// once Close has returned. A callback that closes the gate itself (from
// inside) does not wait for itself. Each Close starts a new period: passes
// taken before it are refused afterwards, passes taken after it work.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cirrasdk_standin {

class CallbackGate {
 public:
  using Period = uint64_t;

  Period Current();
  // Runs `callback` when `period` is still current; false when it is not.
  bool Run(Period period, const std::function<void()>& callback);
  // Ends the current period; returns once no callback of it runs on
  // another thread.
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  Period period_ = 0;
  std::vector<std::thread::id> running_;
};

}  // namespace cirrasdk_standin
