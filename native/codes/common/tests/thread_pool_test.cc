#include "thread_pool.h"

#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_utils.h"
#include "mutex_lock.h"
#include "test_support/waiters.h"

namespace {

using common::ThreadPool;
using test_support::AwaitCondition;
using test_support::Counter;
using test_support::Gate;

std::size_t WorkerCount() { return common::ThreadPoolWorkerCount(std::thread::hardware_concurrency()); }

std::size_t CountThreads() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// Notes the thread on which it is destroyed.
struct Tracked {
  explicit Tracked(std::atomic<bool>* destroyed_on_caller, std::thread::id caller)
      : destroyed_on_caller(destroyed_on_caller), caller(caller) {}
  ~Tracked() { *destroyed_on_caller = std::this_thread::get_id() == caller; }
  std::atomic<bool>* destroyed_on_caller;
  std::thread::id caller;
};

TEST(ThreadPoolTest, WorkerCountIsNeverBelowSixteen) {
  const struct {
    unsigned hardware;
    std::size_t workers;
  } cases[] = {{0, 16}, {4, 16}, {16, 16}, {17, 17}, {24, 24}};
  for (const auto& c : cases) {
    EXPECT_EQ(common::ThreadPoolWorkerCount(c.hardware), c.workers) << c.hardware;
  }
}

TEST(ThreadPoolTest, TasksQueuedBeforeInitializeRunOnceWorkersExist) {
  ThreadPool pool;
  Counter ran;
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i) {
    pool.AddTask(
        [&] {
          if (std::this_thread::get_id() == caller) on_caller = true;
          ran.Increment();
        },
        nullptr);
  }
  EXPECT_EQ(ran.Value(), 0u);
  pool.Initialize();
  EXPECT_TRUE(ran.WaitFor(3));
  EXPECT_FALSE(on_caller);
  pool.Finalize();
}

// A stack overflow in a task is reported only on a thread with an
// alternate signal stack: every worker has one of its own.
TEST(ThreadPoolTest, EveryWorkerHasAnAlternateSignalStack) {
  ThreadPool pool;
  pool.Initialize();
  Counter ran;
  std::atomic<int> without{0};
  // Each task holds its worker until every worker has one, so no worker
  // goes unchecked while another runs all the tasks.
  std::mutex mutex;
  std::condition_variable arrived_changed;
  std::size_t arrived = 0;
  std::set<std::thread::id> workers;
  for (std::size_t i = 0; i < WorkerCount(); ++i) {
    pool.AddTask(
        [&] {
          stack_t current{};
          if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) ++without;
          {
            std::unique_lock<std::mutex> lock(mutex);
            workers.insert(std::this_thread::get_id());
            ++arrived;
            arrived_changed.notify_all();
            arrived_changed.wait_for(lock, std::chrono::seconds(60), [&] { return arrived >= WorkerCount(); });
          }
          ran.Increment();
        },
        nullptr);
  }
  EXPECT_TRUE(ran.WaitFor(WorkerCount()));
  EXPECT_EQ(without.load(), 0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(workers.size(), WorkerCount());
  }
  pool.Finalize();
}

TEST(ThreadPoolTest, WorkerKeepAliveIsReleasedOnMainThreadInNextUpdate) {
  ThreadPool pool;
  pool.Initialize();
  std::atomic<bool> destroyed_on_caller{false};
  auto keep_alive = std::make_shared<Tracked>(&destroyed_on_caller, std::this_thread::get_id());
  std::weak_ptr<Tracked> watch = keep_alive;
  Gate returned;
  pool.AddTask([&returned] { returned.Open(); }, std::move(keep_alive));
  ASSERT_TRUE(returned.Wait());

  // Only Update may release it, so it lives on however long we look.
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(AwaitCondition([&] {
    pool.Update();
    return watch.expired();
  }));
  EXPECT_TRUE(destroyed_on_caller);
  pool.Finalize();
}

TEST(ThreadPoolTest, MainThreadTasksRunInOrderBeforeTheirKeepAlivesGo) {
  ThreadPool pool;
  std::vector<std::string> journal;
  auto first_object = std::make_shared<int>(1);
  std::weak_ptr<int> first_watch = first_object;
  pool.AddSyncTask([&] { journal.push_back(first_watch.expired() ? "1 without object" : "1"); },
                   std::move(first_object));
  pool.AddSyncTask([&] { journal.push_back("2"); }, nullptr);
  // An empty task with a keep-alive: nothing runs, the reference still goes.
  auto lone = std::make_shared<int>(3);
  std::weak_ptr<int> lone_watch = lone;
  pool.AddSyncTask(std::function<void()>(), std::move(lone));

  EXPECT_TRUE(journal.empty()) << "main-thread tasks wait for Update";
  pool.Update();
  EXPECT_EQ(journal, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(first_watch.expired());
  EXPECT_TRUE(lone_watch.expired());

  pool.Update();  // nothing queued: nothing runs again
  EXPECT_EQ(journal.size(), 2u);
}

// A throwing main-thread task is logged; neither the process nor the tasks
// queued behind it are lost.
TEST(ThreadPoolTest, ThrowingMainThreadTaskDropsNothingElse) {
  ThreadPool pool;
  std::vector<int> ran;
  auto object = std::make_shared<int>(0);
  std::weak_ptr<int> watch = object;
  pool.AddSyncTask([&] { ran.push_back(1); }, nullptr);
  pool.AddSyncTask(
      [&] {
        ran.push_back(2);
        throw std::runtime_error("second task fails");
      },
      std::move(object));
  pool.AddSyncTask(
      [&] {
        ran.push_back(3);
        throw 42;  // not a standard exception
      },
      nullptr);
  pool.AddSyncTask([&] { ran.push_back(4); }, nullptr);

  pool.Update();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(watch.expired());
  pool.Update();
  EXPECT_EQ(ran.size(), 4u);
}

TEST(ThreadPoolTest, ThrowingWorkerTaskDropsNothingElse) {
  ThreadPool pool;
  pool.Initialize();
  auto object = std::make_shared<int>(0);
  std::weak_ptr<int> watch = object;
  Counter ran;
  pool.AddTask(
      [&] {
        ran.Increment();
        throw std::runtime_error("worker task fails");
      },
      std::move(object));
  pool.AddTask(
      [&] {
        ran.Increment();
        throw 7;
      },
      nullptr);
  for (std::size_t i = 0; i < 2 * WorkerCount(); ++i) pool.AddTask([&] { ran.Increment(); }, nullptr);

  EXPECT_TRUE(ran.WaitFor(2 + 2 * WorkerCount()));
  EXPECT_TRUE(AwaitCondition([&] {
    pool.Update();
    return watch.expired();
  }));
  pool.Finalize();
}

// Finalize while every worker is busy and further tasks wait in the queue:
// the running tasks finish before Finalize returns, the queued ones never
// run, and their keep-alives go at once.
TEST(ThreadPoolTest, FinalizeDropsQueuedTasksAndWaitsForRunningOnes) {
  ThreadPool pool;
  pool.Initialize();
  const std::size_t workers = WorkerCount();
  Gate release;
  Counter started;
  std::atomic<std::size_t> finished{0};
  for (std::size_t i = 0; i < workers; ++i) {
    pool.AddTask(
        [&] {
          started.Increment();
          release.Wait();
          ++finished;
        },
        nullptr);
  }
  ASSERT_TRUE(started.WaitFor(workers));

  std::atomic<int> late_runs{0};
  auto queued_object = std::make_shared<int>(0);
  std::weak_ptr<int> queued_watch = queued_object;
  pool.AddTask([&] { ++late_runs; }, std::move(queued_object));
  for (int i = 0; i < 10; ++i) pool.AddTask([&] { ++late_runs; }, nullptr);

  // The busy workers are let go only once Finalize has begun, which shows in
  // AddTask dropping a task at once instead of queueing it.
  std::thread opener([&] {
    for (;;) {
      auto probe = std::make_shared<int>(0);
      std::weak_ptr<int> probe_watch = probe;
      pool.AddTask([&late_runs, probe = std::move(probe)] { ++late_runs; }, nullptr);
      if (probe_watch.expired()) break;
      std::this_thread::yield();
    }
    release.Open();
  });
  pool.Finalize();
  EXPECT_EQ(finished, workers);
  opener.join();

  EXPECT_EQ(late_runs, 0);
  EXPECT_TRUE(queued_watch.expired());
  pool.Update();
  EXPECT_EQ(late_runs, 0);
}

TEST(ThreadPoolTest, AfterFinalizeWorkerTasksAreDroppedAndMainThreadTasksStay) {
  ThreadPool pool;
  pool.Initialize();
  bool sync_ran = false;
  pool.AddSyncTask([&] { sync_ran = true; }, nullptr);
  pool.Finalize();

  auto object = std::make_shared<int>(0);
  std::weak_ptr<int> watch = object;
  bool worker_ran = false;
  pool.AddTask([&worker_ran, object = std::move(object)] { worker_ran = true; }, nullptr);
  EXPECT_TRUE(watch.expired()) << "dropped at once, not kept";

  bool late_sync_ran = false;
  pool.AddSyncTask([&] { late_sync_ran = true; }, nullptr);
  pool.Update();
  EXPECT_TRUE(sync_ran);
  EXPECT_TRUE(late_sync_ran);
  EXPECT_FALSE(worker_ran);
}

// Tasks queued from many threads at once, and from the workers themselves,
// each run exactly once.
TEST(ThreadPoolTest, ConcurrentProducersEachTaskRunsOnce) {
  ThreadPool pool;
  pool.Initialize();
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 500;
  std::vector<std::atomic<int>> runs(kProducers * kPerProducer);
  Counter done;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        const int index = p * kPerProducer + i;
        if (i % 2 == 0) {
          pool.AddTask(
              [&, index] {
                ++runs[index];
                done.Increment();
              },
              std::make_shared<int>(index));
        } else {
          // Queued from a worker.
          pool.AddTask(
              [&, index] {
                pool.AddTask(
                    [&, index] {
                      ++runs[index];
                      done.Increment();
                    },
                    nullptr);
              },
              nullptr);
        }
      }
    });
  }
  for (auto& producer : producers) producer.join();
  ASSERT_TRUE(done.WaitFor(kProducers * kPerProducer));
  pool.Finalize();
  pool.Update();
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
}

// No worker outlives its pool, whether or not Finalize was called, and a
// second Initialize makes no further workers.
TEST(ThreadPoolTest, PoolDestroyedWithoutFinalizeJoinsItsWorkers) {
  // Threads that the log facility or a sanitizer's runtime start on first
  // use (a log line, a thread creation) start now, before the count.
  LOG_TRACE("[ThreadPoolTest]threads, before");
  std::thread([] {}).join();
  const std::size_t before = CountThreads();
  std::atomic<bool> finished{false};
  {
    ThreadPool pool;
    pool.Initialize();
    pool.Initialize();
    EXPECT_EQ(CountThreads(), before + WorkerCount());
    Gate started;
    pool.AddTask(
        [&] {
          started.Open();
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          finished = true;
        },
        nullptr);
    ASSERT_TRUE(started.Wait());
  }
  EXPECT_TRUE(finished) << "the running task completes before the pool is gone";
  // A joined thread can linger in /proc for a moment after join returns.
  EXPECT_TRUE(AwaitCondition([&] { return CountThreads() == before; })) << CountThreads() << " vs " << before;
}

TEST(ThreadPoolTest, ProcessExitWithoutFinalizeEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ThreadPool::GetInstance()->Initialize();
        Gate started;
        ThreadPool::GetInstance()->AddTask([&] { started.Open(); }, nullptr);
        started.Wait();
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
}

TEST(ThreadPoolTest, FinalizeFromOwnWorkerIsRefused) {
  ThreadPool pool;
  pool.Initialize();
  Gate returned;
  Counter after;
  pool.AddTask(
      [&] {
        pool.Finalize();
        returned.Open();
      },
      nullptr);
  ASSERT_TRUE(returned.Wait());
  pool.AddTask([&] { after.Increment(); }, nullptr);
  EXPECT_TRUE(after.WaitFor(1)) << "the pool still runs tasks";
  pool.Finalize();
}

TEST(MutexLockTest, LockUnlockAndGuardReleasesOnException) {
  common::MutexLock lock;
  EXPECT_EQ(lock.Lock(), 0);
  EXPECT_EQ(pthread_mutex_trylock(lock.GetPthreadMutex()), EBUSY);
  EXPECT_EQ(lock.Unlock(), 0);

  try {
    common::MutexLockGuard guard(lock);
    EXPECT_EQ(pthread_mutex_trylock(lock.GetPthreadMutex()), EBUSY);
    throw std::runtime_error("leave the scope");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(pthread_mutex_trylock(lock.GetPthreadMutex()), 0);
  lock.Unlock();
}

}  // namespace
