#include "kravik/krv_worker_pool.h"

#include <pthread.h>

#include <thread>

#include "kravik/krv_crash_thread_stack.h"

namespace kravik {

namespace {
// The pool whose worker this thread is.
thread_local const KRVWorkerPool* t_worker_of = nullptr;
}  // namespace

KRVWorkerPool& KRVWorkerPool::shared() {
  // Never destroyed: queues and timers of objects that live until the
  // process ends hand it work until then.
  static KRVWorkerPool* pool = new KRVWorkerPool(kMaxWorkers, kKeepAlive);
  return *pool;
}

KRVWorkerPool::KRVWorkerPool(size_t maxWorkers, std::chrono::milliseconds keepAlive)
    : max_workers_(maxWorkers == 0 ? 1 : maxWorkers), keep_alive_(keepAlive) {}

KRVWorkerPool::~KRVWorkerPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  tasks_.clear();
  timers_.clear();
  work_.notify_all();
  ended_.wait(lock, [this] { return workers_ == 0; });
}

void KRVWorkerPool::submit(Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  // Every queued task needs an idle worker of its own (one may wait for a
  // later one: a synchronous call into another queue). The spare that waits
  // for the timers is made by the worker that takes the task, so that the
  // program's own threads seldom pay for making one.
  if (tasks_.size() > idle_ && workers_ < max_workers_) {
    spawnLocked();
  } else {
    work_.notify_one();
  }
}

KRVWorkerPool::TimerId KRVWorkerPool::after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimerId id{Clock::now() + delay, next_timer_++};
  if (stopping_) return id;
  timers_.emplace(id, std::move(task));
  // The waiting workers look at the new deadline; without one, a worker
  // is made to wait for it, unless the caller is a worker itself (a timer
  // setting its next one): it waits for work again once its task is done.
  if (idle_ > 0) {
    work_.notify_all();
  } else if (workers_ < max_workers_ && t_worker_of != this) {
    spawnLocked();
  }
  return id;
}

bool KRVWorkerPool::cancel(const TimerId& timer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (timers_.erase(timer) == 0) return false;
  // A worker that stayed only for it may go.
  work_.notify_all();
  return true;
}

size_t KRVWorkerPool::workerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_;
}

size_t KRVWorkerPool::idleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_;
}

void KRVWorkerPool::spawnLocked() {
  ++workers_;
  std::thread([this] { workerMain(); }).detach();
}

void KRVWorkerPool::workerMain() {
  ::pthread_setname_np(::pthread_self(), "kravik.worker");
  t_worker_of = this;
  // A stack overflow in the reporter's own work is reported too (mapped,
  // not touched: it costs no memory until a crash uses it).
  KRVCrashThreadStack crash_stack;
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point idle_since = Clock::now();
  for (;;) {
    if (stopping_) break;
    Task task;
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // One idle worker stays for the timers while they wait (a timer's
      // own task is short: it needs none).
      if (!timers_.empty() && idle_ == 0 && workers_ < max_workers_) spawnLocked();
    } else if (!timers_.empty() && timers_.begin()->first.first <= Clock::now()) {
      task = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    }
    if (task) {
      lock.unlock();
      task();
      task = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      idle_since = Clock::now();
      continue;
    }
    // The last idle worker stays while timers wait, to run them.
    const bool expired = Clock::now() - idle_since >= keep_alive_;
    if (expired && (timers_.empty() || idle_ > 0)) break;
    Clock::time_point wake = idle_since + keep_alive_;
    if (!timers_.empty() && (expired || timers_.begin()->first.first < wake)) wake = timers_.begin()->first.first;
    ++idle_;
    work_.wait_until(lock, wake);
    --idle_;
  }
  --workers_;
  // Told under the lock: the pool may be destroyed as soon as it is released.
  if (workers_ == 0) ended_.notify_all();
}

}  // namespace kravik
