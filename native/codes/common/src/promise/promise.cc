#include "promise/promise.h"

#include <atomic>
#include <exception>
#include <utility>

#include "log_utils.h"
#include "thread_pool.h"

namespace common {

uint64_t PromiseID::GetID() {
  static std::atomic<uint64_t> next_id{0};
  return next_id.fetch_add(1);
}

Promise::Promise() : id_(PromiseID::GetID()) { LOG_TRACE("[Promise]{} constructed", id_); }

Promise::~Promise() {
  LOG_TRACE("[Promise]{} destructed", id_);
  if (running_) {
    LOG_ERROR("[Promise]{} destructed before it finished, rejected: {}, steps left: {}, step running: {}", id_,
              rejected_, tasks_.size(), step_active_);
  }
}

void Promise::Then(std::function<void()> step) {
  // The wrapper refers to the chain without owning it: a chain whose steps
  // never run would otherwise keep itself alive for ever. Being weak, the
  // reference also tells a wrapper that outlived its chain.
  std::weak_ptr<Promise> weak = weak_from_this();
  if (weak.expired()) {
    next_sync = false;
    LOG_ERROR("[Promise]{} Then, the chain is not held by a shared pointer; step dropped", id_);
    return;
  }
  PushTask([weak = std::move(weak), step = std::move(step)] {
    std::shared_ptr<Promise> chain = weak.lock();
    if (!chain) {
      LOG_ERROR("[Promise]a step outlived its chain; dropped");
      return;
    }
    chain->RunStep(step);
  });
}

void Promise::PushTask(std::function<void()> wrapper) {
  bool start = false;
  {
    MutexLockGuard guard(lock_);
    tasks_.push(Task{std::move(wrapper), next_sync});
    next_sync = false;
    // Tested and set under the lock: whoever finds the chain at rest is the
    // one who sets it going.
    if (!running_) {
      running_ = true;
      start = true;
    }
  }
  if (start) Next();
}

void Promise::Next() {
  Task next;
  bool taken = false;
  std::function<void()> discarded;
  {
    MutexLockGuard guard(lock_);
    if (!tasks_.empty()) {
      next = std::move(tasks_.front());
      tasks_.pop();
      taken = true;
    } else {
      running_ = false;
      discarded = std::move(catch_handler_);
      catch_handler_ = nullptr;
    }
  }
  if (!taken) {
    LOG_TRACE("[Promise]Next, t is nullptr");
    return;
  }
  ThreadPool* pool = ThreadPool::GetInstance();
  if (next.sync) {
    pool->AddSyncTask(std::move(next.task), nullptr);
  } else {
    pool->AddTask(std::move(next.task), nullptr);
  }
}

void Promise::RunStep(const std::function<void()>& step) {
  uint64_t serial = 0;
  {
    MutexLockGuard guard(lock_);
    serial = ++step_serial_;
    step_active_ = true;
  }
  if (!step) {
    LOG_TRACE("[Promise]Next, t is nullptr");
    // An empty step can never end its turn: left there, the chain would
    // never be resolved, its catch handler never run (a launch never
    // answered) and the steps queued behind it, which hold the chain, never
    // freed. It fails the chain instead.
    RejectStep(true, serial);
    return;
  }
  try {
    step();
  } catch (const std::exception& e) {
    LOG_ERROR("[Promise]{} a step threw: {}; the chain fails", id_, e.what());
    RejectStep(true, serial);
  } catch (...) {
    LOG_ERROR("[Promise]{} a step threw an unknown exception; the chain fails", id_);
    RejectStep(true, serial);
  }
}

void Promise::Resolve() {
  {
    MutexLockGuard guard(lock_);
    if (!step_active_) return;
    step_active_ = false;
  }
  Next();
}

void Promise::Reject() { RejectStep(false, 0); }

void Promise::RejectStep(bool only_serial, uint64_t serial) {
  // Both are destroyed after the lock is released: their captures may hold
  // references whose release reaches back into this chain or the pool.
  std::queue<Task> dropped;
  std::function<void()> handler;
  MutexLockGuard guard(lock_);
  if (!step_active_ || (only_serial && step_serial_ != serial)) return;
  step_active_ = false;
  dropped.swap(tasks_);
  rejected_ = true;
  if (catch_handler_) {
    handler = std::move(catch_handler_);
    catch_handler_ = nullptr;
    running_ = false;
    rejected_ = false;
    handler();
  }
}

void Promise::Catch(std::function<void()> handler) {
  std::queue<Task> dropped;
  std::function<void()> replaced;
  std::function<void()> ran;
  MutexLockGuard guard(lock_);
  replaced = std::move(catch_handler_);
  catch_handler_ = std::move(handler);
  if (rejected_ && catch_handler_) {
    ran = std::move(catch_handler_);
    catch_handler_ = nullptr;
    running_ = false;
    rejected_ = false;
    // Steps appended while the chain was rejected belong to the failed run:
    // dropped here, or the next Then would start them.
    dropped.swap(tasks_);
    ran();
  }
}

}  // namespace common
