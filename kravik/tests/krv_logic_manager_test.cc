// The job queue: one job at a time, the limit, priorities, cancelling,
// unique job numbers, and the crash-time emergency execution.
#include "kravik/krv_logic_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kravik/krv_host.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

// A job that records its start and finishes when told (or at once).
class TestJob : public KRVAbstractLogic {
 public:
  // With finish_at_once false the job stays executing after main() returns, until a test calls
  // finish(). The tests use such a job to hold the queue.
  explicit TestJob(std::vector<int>* order = nullptr, int id = 0, bool finish_at_once = true)
      : order_(order), id_(id), at_once_(finish_at_once) {}
  // The job is marked executing before the gate opens, so a thread released by started.Wait()
  // finds it running. Its id is recorded only after the gate opens, so a test may read the order
  // once the jobs have finished, not merely started.
  void main() override {
    markExecuting();
    started.Open();
    if (order_) order_->push_back(id_);  // only the queue's thread runs jobs
    if (at_once_) finish();
  }
  test_support::Gate started;

 private:
  // Not owned, and null when the order doesn't matter. The vector must outlive each job that may
  // still run.
  std::vector<int>* order_;
  int id_;
  bool at_once_;
};

TEST(KRVLogicManager, RunsOneJobAtATimeByPriorityThenOrder) {
  KRVLogicManager manager;
  std::vector<int> order;
  auto blocker = std::make_shared<TestJob>(&order, 0, false);
  ASSERT_TRUE(manager.addLogic(blocker));
  // Without this wait the blocker might still be queued when the others arrive, and the job of
  // higher priority could go before it.
  ASSERT_TRUE(blocker->started.Wait());
  std::vector<std::shared_ptr<TestJob>> jobs;
  // The ids start at 1 and the indexes at 0, so jobs[2] below has id 3 and the cancelled jobs[1]
  // has id 2.
  for (int i = 1; i <= 4; ++i) jobs.push_back(std::make_shared<TestJob>(&order, i));
  jobs[2]->setQueuePriority(KRVQueuePriorityVeryHigh);
  for (auto& j : jobs) manager.addLogic(j);
  jobs[1]->cancel();  // cancelled while waiting: skipped
  EXPECT_FALSE(jobs[0]->started.IsOpen());  // the blocker holds the queue
  blocker->cancel();                        // cancelled while running: goes on
  EXPECT_FALSE(blocker->isCancelled());
  blocker->finish();
  // jobs[3] is the last in line, so once it is finished the jobs before it have had their turn.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return jobs[3]->isFinished(); }));
  EXPECT_TRUE(test_support::AwaitCondition([&] { return manager.operationCount() == 0; }));
  // Blocker 0 first, then 3 for its priority, then 1 and 4 as they were added. Id 2 is missing
  // because it was cancelled while it waited.
  EXPECT_EQ(order, (std::vector<int>{0, 3, 1, 4}));
  EXPECT_FALSE(jobs[1]->started.IsOpen());
}

TEST(KRVFileOperation, RunsItsWorkOnceUnlessCancelledFirst) {
  KRVLogicManager manager;
  // Atomic because the queue's thread adds to it while the test's thread reads it.
  std::atomic<int> runs{0};
  auto operation = std::make_shared<KRVFileOperation>([&] { ++runs; });
  EXPECT_TRUE(operation->isAsynchronous());
  EXPECT_TRUE(operation->isConcurrent());
  ASSERT_TRUE(manager.addLogic(operation));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return operation->isFinished(); }));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(operation->isExecuting());

  // Started by hand, without the queue: a cancelled operation still ends as finished, but its work
  // is skipped and the count stays at 1.
  auto cancelled = std::make_shared<KRVFileOperation>([&] { ++runs; });
  cancelled->cancel();
  cancelled->start();
  EXPECT_TRUE(cancelled->isFinished());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_STREQ(manager.label(), "com.brinmoor.kravik.operationQueue");
}

TEST(KRVLogicManager, RefusesTheJobBeyond200AndKeepsItsCount) {
  KRVLogicManager manager;
  auto blocker = std::make_shared<TestJob>(nullptr, 0, false);
  manager.addLogic(blocker);
  ASSERT_TRUE(blocker->started.Wait());
  // 199 jobs and the blocker make 200. They would finish at once, but none can start while the
  // blocker runs, so the count holds still for the checks.
  for (int i = 1; i < 200; ++i) ASSERT_TRUE(manager.addLogic(std::make_shared<TestJob>()));
  EXPECT_EQ(manager.count(), 200u);
  EXPECT_FALSE(manager.addLogic(std::make_shared<TestJob>()));
  EXPECT_FALSE(manager.addLogic(nullptr));
  EXPECT_EQ(manager.count(), 200u);
  blocker->finish();
  EXPECT_TRUE(test_support::AwaitCondition([&] { return manager.operationCount() == 0; }));
}

TEST(KRVLogicManager, JobsAddedFromManyThreadsGetDistinctNumbers) {
  KRVLogicManager manager;
  std::vector<std::shared_ptr<TestJob>> jobs;
  // 160 stays under the limit of 200, so no job is refused even if the queue has run none of them
  // yet. The vector is filled before the threads start and they only read it.
  for (int i = 0; i < 160; ++i) jobs.push_back(std::make_shared<TestJob>());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread takes its own indexes: thread 3 adds jobs 3, 11, 19 and so on up to 155, 20 in
      // all.
      for (int i = t; i < 160; i += 8) manager.addLogic(jobs[static_cast<size_t>(i)]);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<uint64_t> numbers;
  for (auto& j : jobs) numbers.push_back(j->logicNumber());
  std::sort(numbers.begin(), numbers.end());
  // After sorting, number i must stand at index i. This catches duplicates and gaps alike: 0, 1, 1
  // fails at index 2. It also shows that a new manager counts from 0.
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i);
  EXPECT_TRUE(test_support::AwaitCondition([&] { return manager.operationCount() == 0; }));
}

// The host's main thread: a loop on a thread of its own.
class LoopExecutor : public KRVMainThreadExecutor {
 public:
  LoopExecutor() : thread_([this] { queue_loop(); }) {}
  ~LoopExecutor() override {
    // An empty function is the stop signal. It goes to the back of the list, so tasks posted
    // earlier still run before the join returns.
    post(nullptr);
    thread_.join();
  }
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    cv_.notify_one();
  }
  bool isMainThread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  std::atomic<int> ran{0};

 private:
  void queue_loop() {
    while (true) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return !tasks_.empty(); });
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      // Unlocked before the task runs, so that the task itself or another thread can post
      // meanwhile without blocking.
      lock.unlock();
      if (!task) return;
      // Counted before the task is run, so whoever is released by the task already sees it in the
      // count. The stop signal is not counted.
      ++ran;
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> tasks_;
  // Declared last: members are built in this order, and the thread uses the mutex, the condition
  // and the list as soon as it starts.
  std::thread thread_;
};

TEST(KRVLogicManager, EmergencyJobRunsFirstWhileTheMainThreadWaits) {
  auto executor = std::make_shared<LoopExecutor>();
  KRVHost::setMainThreadExecutor(executor);
  KRVLogicManager manager;
  auto blocker = std::make_shared<TestJob>(nullptr, 0, false);
  auto waiting = std::make_shared<TestJob>();
  manager.addLogic(blocker);
  ASSERT_TRUE(blocker->started.Wait());
  manager.addLogic(waiting);
  // The running job holds the queue past the two-second wait: the
  // emergency job is cancelled, the waiting one too.
  auto urgent = std::make_shared<TestJob>();
  manager.executeEmergencyLogic(urgent);
  EXPECT_TRUE(urgent->isCancelled());
  EXPECT_TRUE(waiting->isCancelled());
  EXPECT_EQ(executor->ran.load(), 1);  // the wait ran on the main thread
  EXPECT_FALSE(manager.enableAbortAction());
  blocker->finish();

  // With a free queue the emergency job finishes within the wait.
  auto quick = std::make_shared<TestJob>();
  manager.executeEmergencyLogic(quick);
  EXPECT_TRUE(quick->isFinished());
  EXPECT_FALSE(quick->isCancelled());
  KRVHost::setMainThreadExecutor(nullptr);
}

// A main thread that never runs what it is given.
class DeadExecutor : public KRVMainThreadExecutor {
 public:
  // The task is dropped, so a caller that counts on it to begin waits in vain.
  void post(std::function<void()>) override {}
  bool isMainThread() const override { return false; }
};

TEST(KRVLogicManagerDeathTest, AWaitThatCannotStartEndsInAbort) {
  // This style runs the test binary anew for the child instead of only forking, which matters once
  // the process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        KRVHost::setMainThreadExecutor(std::make_shared<DeadExecutor>());
        KRVLogicManager::sharedManager().executeEmergencyLogic(std::make_shared<TestJob>());
      },
      "");
}

}  // namespace
}  // namespace kravik
