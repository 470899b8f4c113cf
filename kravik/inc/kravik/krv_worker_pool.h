#pragma once

// The reporter's worker threads, shared by all its serial queues and its
// timers. A serial queue costs no thread of its own: a worker runs its tasks
// while it has some. Workers are made when work comes and no worker is
// free (at most maxWorkers), and end after keepAlive without work, so an
// idle program keeps at most one, which waits for the next timer.
//
// Threads: any thread. Tasks and timers run on the workers; a task may
// block (a synchronous call into another queue), another worker then takes
// the rest of the work. A timer's task should be short (it may hold up the
// next timers): longer work goes to a queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace kravik {

class KRVWorkerPool {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  // What names a timer, to cancel it.
  using TimerId = std::pair<Clock::time_point, uint64_t>;

  static constexpr size_t kMaxWorkers = 32;
  static constexpr std::chrono::milliseconds kKeepAlive{1000};

  // The reporter's pool, kept for the process.
  static KRVWorkerPool& shared();
  KRVWorkerPool(size_t maxWorkers, std::chrono::milliseconds keepAlive);
  // Waits for the workers to end; work still queued is dropped.
  ~KRVWorkerPool();
  KRVWorkerPool(const KRVWorkerPool&) = delete;
  KRVWorkerPool& operator=(const KRVWorkerPool&) = delete;

  // Runs `task` once, on some worker, in submission order among tasks.
  void submit(Task task);
  // Runs `task` on a worker once `delay` has passed.
  TimerId after(std::chrono::milliseconds delay, Task task);
  // Drops a timer that has not run yet; false when it ran (or runs now).
  bool cancel(const TimerId& timer);

  // Workers alive, and of those the ones waiting for work (tests).
  size_t workerCount() const;
  size_t idleCount() const;

 private:
  void spawnLocked();
  void workerMain();

  const size_t max_workers_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<Task> tasks_;
  std::map<TimerId, Task> timers_;
  uint64_t next_timer_ = 0;
  size_t workers_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kravik
