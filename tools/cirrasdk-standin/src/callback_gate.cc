/*
 * Passes callbacks through under a period number: Run lists its thread in running_ while the
 * callback runs unlocked, and Close raises the number, then waits on finished_ until no entry but
 * its own thread's remains.
 */
#include "callback_gate.h"

#include <algorithm>

namespace cirrasdk_standin {

CallbackGate::Period CallbackGate::Current() {
  std::lock_guard lock(mutex_);
  return period_;
}

bool CallbackGate::Run(Period period, const std::function<void()>& callback) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(mutex_);
    if (period != period_) return false;
    running_.push_back(self);
  }
  callback();
  {
    std::lock_guard lock(mutex_);
    // A callback may call Run again on the same thread, which lists that thread twice, so one
    // entry goes here, not all of them.
    running_.erase(std::find(running_.begin(), running_.end(), self));
  }
  finished_.notify_all();
  return true;
}

void CallbackGate::Close() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  ++period_;
  finished_.wait(lock, [&] {
    return std::all_of(running_.begin(), running_.end(), [&](std::thread::id id) { return id == self; });
  });
}

}  // namespace cirrasdk_standin
