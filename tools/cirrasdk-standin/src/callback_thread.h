#pragma once

// The SDK's own thread: runs queued callbacks one at a time, in order.
// Owned by one SDK object. Stopping runs what is already queued, then
// joins; a stop from the thread itself (an SDK object released inside one
// of its own callbacks) lets the thread finish on its own instead.

#include <functional>
#include <memory>

namespace cirrasdk_standin {

class CallbackThread {
 public:
  CallbackThread();
  ~CallbackThread();
  CallbackThread(const CallbackThread&) = delete;
  CallbackThread& operator=(const CallbackThread&) = delete;

  // False when the thread was stopped (the task is not run).
  bool Post(std::function<void()> task);
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace cirrasdk_standin
