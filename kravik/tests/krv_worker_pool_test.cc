// The shared workers under the reporter's queues: serial order on few
// threads, synchronous calls between queues, workers that end when idle but
// stay for a waiting timer, timers in deadline order and cancelled ones.
#include "kravik/krv_worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kravik/krv_serial_queue.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

using std::chrono::milliseconds;

TEST(KRVWorkerPool, QueuesKeepTheirOrderAndRunOneTaskAtATimeOnSharedWorkers) {
  KRVWorkerPool pool(2, milliseconds(50));
  constexpr int kQueues = 6, kTasks = 200;
  std::vector<std::unique_ptr<KRVSerialQueue>> queues;
  std::vector<std::vector<int>> seen(kQueues);
  std::vector<std::atomic<int>> inside(kQueues);
  std::atomic<bool> overlapped{false};
  for (int q = 0; q < kQueues; ++q) queues.push_back(std::make_unique<KRVSerialQueue>("q" + std::to_string(q), pool));
  // Several threads queue at once, each into its queue, in order; every
  // seventh task waits for its turn (run on the producer's own thread when
  // the queue is idle), and another thread's synchronous calls come in
  // between.
  std::vector<std::thread> producers;
  for (int q = 0; q < kQueues; ++q) {
    producers.emplace_back([&, q] {
      for (int i = 0; i < kTasks; ++i) {
        auto task = [&, q, i] {
          if (inside[q].fetch_add(1) != 0) overlapped = true;
          seen[q].push_back(i);
          inside[q].fetch_sub(1);
        };
        if (i % 7 == 0) queues[q]->sync(task);
        else queues[q]->async(task);
      }
    });
  }
  std::thread interloper([&] {
    for (int round = 0; round < 50; ++round) {
      for (int q = 0; q < kQueues; ++q) {
        queues[q]->sync([&, q] {
          if (inside[q].fetch_add(1) != 0) overlapped = true;
          inside[q].fetch_sub(1);
        });
      }
    }
  });
  interloper.join();
  for (auto& p : producers) p.join();
  for (auto& queue : queues) queue->sync([] {});
  EXPECT_FALSE(overlapped.load());
  for (int q = 0; q < kQueues; ++q) {
    ASSERT_EQ(seen[q].size(), static_cast<size_t>(kTasks)) << q;
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(seen[q][i], i) << q;
  }
  EXPECT_LE(pool.workerCount(), 2u);
}

TEST(KRVWorkerPool, ATaskWaitingForAnotherQueueGetsAWorkerForIt) {
  KRVWorkerPool pool(4, milliseconds(50));
  KRVSerialQueue a("a", pool), b("b", pool), c("c", pool);
  std::atomic<int> depth{0};
  // a waits for b, which waits for c; each inner call sees its own queue
  // as the current one, and a queue calling itself runs at once.
  a.sync([&] {
    EXPECT_TRUE(a.isCurrent());
    b.sync([&] {
      EXPECT_TRUE(b.isCurrent());
      EXPECT_FALSE(a.isCurrent());
      c.sync([&] {
        c.sync([&] { depth = 3; });
      });
    });
  });
  EXPECT_EQ(depth.load(), 3);
  EXPECT_FALSE(a.isCurrent());
}

TEST(KRVWorkerPool, IdleWorkersEndButOneStaysForAWaitingTimer) {
  KRVWorkerPool pool(8, milliseconds(30));
  KRVSerialQueue q1("q1", pool), q2("q2", pool), q3("q3", pool);
  test_support::Gate release;
  for (KRVSerialQueue* q : {&q1, &q2, &q3}) q->async([&] { release.Wait(); });
  ASSERT_TRUE(test_support::AwaitCondition([&] { return pool.workerCount() == 3; }));
  KRVWorkerPool::TimerId far = pool.after(std::chrono::minutes(10), [] {});
  release.Open();
  // The others end; the last one waits for the timer, until it is dropped.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return pool.workerCount() == 1; }));
  EXPECT_TRUE(pool.cancel(far));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return pool.workerCount() == 0; }));

  // A timer due after every worker went idle runs without any new work
  // waking one.
  test_support::Gate busy, ran;
  q1.async([&] { busy.Wait(); });
  pool.after(milliseconds(200), [&] { ran.Open(); });
  busy.Open();
  EXPECT_TRUE(ran.Wait());
  ASSERT_TRUE(test_support::AwaitCondition([&] { return pool.workerCount() == 0; }));
}

TEST(KRVWorkerPool, TimersRunInDeadlineOrderNotBeforeTheirTimeAndCancelledOnesNever) {
  KRVWorkerPool pool(1, milliseconds(30));
  std::mutex mutex;
  std::vector<int> order;
  std::vector<KRVWorkerPool::Clock::time_point> ranAt(3);
  auto note = [&](int id) {
    std::lock_guard<std::mutex> lock(mutex);
    ranAt[static_cast<size_t>(id)] = KRVWorkerPool::Clock::now();
    order.push_back(id);
  };
  // Set the longest first, so that deadline order is not the order they
  // were set in. Each deadline is taken when its timer is set: the order
  // expected is read from the deadlines the pool took (a test thread held
  // up between two calls moves the later ones).
  std::vector<KRVWorkerPool::TimerId> timers(3);
  timers[2] = pool.after(milliseconds(120), [&] { note(2); });
  KRVWorkerPool::TimerId dropped = pool.after(milliseconds(60), [&] { note(9); });
  timers[1] = pool.after(milliseconds(40), [&] { note(1); });
  timers[0] = pool.after(milliseconds(0), [&] { note(0); });
  EXPECT_TRUE(pool.cancel(dropped));
  EXPECT_FALSE(pool.cancel(dropped));
  std::vector<int> byDeadline = {0, 1, 2};
  std::sort(byDeadline.begin(), byDeadline.end(),
            [&](int a, int b) { return timers[static_cast<size_t>(a)] < timers[static_cast<size_t>(b)]; });
  // One worker runs them in deadline order; the dropped one never runs.
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, byDeadline);
  for (size_t id = 0; id < timers.size(); ++id) EXPECT_GE(ranAt[id], timers[id].first) << "timer " << id;
}

TEST(KRVWorkerPool, AQueueEndedByItsOwnTaskStillRunsWhatFollowed) {
  KRVWorkerPool pool(2, milliseconds(30));
  test_support::Gate queued, later;
  auto queue = std::make_shared<std::unique_ptr<KRVSerialQueue>>(std::make_unique<KRVSerialQueue>("self", pool));
  KRVSerialQueue* raw = queue->get();
  raw->async([queue, &queued] {
    queued.Wait();
    queue->reset();
  });
  raw->async([&] { later.Open(); });
  queued.Open();
  EXPECT_TRUE(later.Wait());
}

}  // namespace
}  // namespace kravik
