#pragma once

// The client's pool of worker threads and its main-thread queue.
//
// Threads: any thread may queue tasks; Initialize, Update and Finalize run on
// the main thread. Worker tasks run on the workers, in queue order but in
// parallel; main-thread tasks run one after another inside Update. The
// keep-alive handed in with a task is always released on the main thread,
// inside Update (for a worker task: the first Update after it returned).
//
// Locks: the queue lock and the main-thread lock are never held together,
// and no task runs under either, so a task may queue further tasks.
//
// Exceptions: one that escapes a task is logged at ERROR and swallowed; the
// other queued tasks still run and keep-alives are still released.
//
// Shut-down: Finalize stops and joins the workers and drops the queued worker
// tasks unrun; a pool destroyed without Finalize does the same, so no worker
// outlives its pool. A running task delays both until it returns. Never
// destroy or finalize a pool from one of its own tasks.

#include <cstddef>
#include <functional>
#include <memory>

namespace common {

// Workers a pool makes for a machine reporting `hardware_threads`: never
// fewer than 16, since long tasks (the socket accept loop, blocking web
// requests, downloads) each hold a worker for their whole run.
std::size_t ThreadPoolWorkerCount(unsigned hardware_threads);

class ThreadPool {
 public:
  class Pimpl;

  // The client's one pool, built on first use (without workers).
  static ThreadPool* GetInstance();

  // A pool of its own, without workers; the client uses GetInstance().
  ThreadPool();
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Creates the workers. Tasks queued before run once the workers exist.
  void Initialize();
  // Queues a worker task; never runs it on the calling thread. Dropped
  // without a word after Finalize.
  void AddTask(std::function<void()> task, std::shared_ptr<void> keep_alive);
  // Queues a task for the main thread's next Update; also after Finalize.
  void AddSyncTask(std::function<void()>&& task, std::shared_ptr<void> keep_alive);
  // Main thread: runs the queued main-thread tasks, then releases the
  // collected keep-alives.
  void Update();
  // Stops and joins the workers (a running task finishes first) and drops
  // the queued worker tasks unrun. Main-thread tasks stay queued.
  void Finalize();

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace common
