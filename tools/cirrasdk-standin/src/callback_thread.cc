#include "callback_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace cirrasdk_standin {

struct CallbackThread::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread thread;
};

CallbackThread::CallbackThread() : state_(std::make_shared<State>()) {
  // The thread keeps the state alive for itself, so it may outlive us.
  std::lock_guard lock(state_->mutex);
  state_->thread = std::thread([state = state_] {
    pthread_setname_np(pthread_self(), "CirraSDK");
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->queue.empty()) return;
      auto task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // a listener held by the task is released here, off the lock
      lock.lock();
    }
  });
}

CallbackThread::~CallbackThread() { Stop(); }

bool CallbackThread::Post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->queue.push_back(std::move(task));
  }
  state_->wake.notify_one();
  return true;
}

void CallbackThread::Stop() {
  std::thread thread;  // taken by the first Stop only
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    thread = std::move(state_->thread);
  }
  state_->wake.notify_one();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace cirrasdk_standin
