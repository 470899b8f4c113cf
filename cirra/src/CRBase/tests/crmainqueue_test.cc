// The main queue in a real Qt application: blocks from any thread run on
// the application's thread in order, with one wake-up of that thread for
// many; a block that runs a nested loop lets those behind it run in it;
// the blocks a thread holds together join at once; blocks queued ahead run
// before those waiting; an application that goes takes its blocks with
// it, unrun.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CRMainQueue.h"
#include "test_support/waiters.h"
#include "wake_ups.h"

namespace {


struct TestApplication {
  int argc = 1;
  char name[20] = "crmainqueue_test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

bool RunUntil(const std::function<bool()>& done) {
  return test_support::AwaitCondition([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  });
}

// Blocks from four threads, a thousand each: each thread's run in its
// order, all on the application's thread, with a few wake-ups for all
// (there was one for each).
TEST(CRMainQueueTest, BlocksFromAnyThreadRunInOrderOnTheMainThreadWithFewWakeUps) {
  TestApplication application;
  crbase_test::WakeUps wake_ups(application.app);
  constexpr int kThreads = 4;
  constexpr int kBlocks = 1000;
  std::vector<std::vector<int>> ran(kThreads);
  std::vector<std::thread::id> threads;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        EXPECT_TRUE(CRMainQueue::async([&, t, i] {
          ran[t].push_back(i);
          threads.push_back(std::this_thread::get_id());
        }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(threads.size(), 0u) << "never on the poster's stack";
  ASSERT_TRUE(RunUntil([&] { return threads.size() == kThreads * kBlocks; }));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ran[t].size(), static_cast<size_t>(kBlocks));
    for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(ran[t][i], i);
  }
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_LE(wake_ups.count, 2 * kThreads) << "wake-ups of the main thread";
}

// A block queued while blocks run goes after those queued before it, and
// a block that runs a nested event loop (a modal dialog's) lets the blocks
// behind it run in that loop, in their order.
TEST(CRMainQueueTest, ABlockWithANestedLoopLetsTheBlocksBehindItRunInIt) {
  TestApplication application;
  std::vector<std::string> order;
  bool nested_ended = false;
  CRMainQueue::async([&] {
    order.push_back("modal begins");
    CRMainQueue::async([&] { order.push_back("queued by the modal block"); });
    QEventLoop loop;
    CRMainQueue::async([&] {
      order.push_back("ends the modal");
      loop.quit();
    });
    // A safety: the test fails on the order, never hangs.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    order.push_back("modal ended");
    nested_ended = true;
  });
  CRMainQueue::async([&] { order.push_back("behind the modal 1"); });
  CRMainQueue::async([&] { order.push_back("behind the modal 2"); });
  ASSERT_TRUE(RunUntil([&] { return nested_ended; }));
  EXPECT_EQ(order, (std::vector<std::string>{"modal begins", "behind the modal 1", "behind the modal 2",
                                             "queued by the modal block", "ends the modal", "modal ended"}));
}

// What a thread queues while it holds its blocks together waits, then
// joins the line at once, in order, with one wake-up; a holder inside
// another leaves its blocks to the outer one.
TEST(CRMainQueueTest, BlocksHeldTogetherJoinTheLineAtOnceInOrder) {
  TestApplication application;
  crbase_test::WakeUps wake_ups(application.app);
  std::vector<int> ran;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    CRMainQueue::Together together;
    for (int i = 0; i < 100; ++i) {
      CRMainQueue::Together inner;
      CRMainQueue::async([&ran, i] { ran.push_back(i); });
    }
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  EXPECT_TRUE(ran.empty()) << "held while the holder lives";
  release = true;
  holder.join();
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_LE(wake_ups.count, 2);
}

// Blocks queued ahead (a stop, an exit) run before every block queued the
// ordinary way that has not begun, however many wait (a flood of channel
// deliveries), in their own order; one queued while a block runs goes
// right after it; a Together does not hold them.
TEST(CRMainQueueTest, BlocksQueuedAheadRunBeforeTheFloodWaiting) {
  TestApplication application;
  std::vector<std::string> order;
  for (int i = 0; i < 1000; ++i) {
    CRMainQueue::async([&, i] {
      order.push_back("flood " + std::to_string(i));
      if (i == 10) CRMainQueue::asyncAhead([&] { order.push_back("ahead, queued by flood 10"); });
    });
  }
  ASSERT_TRUE(CRMainQueue::asyncAhead([&] { order.push_back("ahead 1"); }));
  ASSERT_TRUE(CRMainQueue::asyncAhead([&] { order.push_back("ahead 2"); }));
  {
    CRMainQueue::Together together;
    CRMainQueue::async([&] { order.push_back("held together"); });
    CRMainQueue::asyncAhead([&] { order.push_back("ahead of the held"); });
  }
  ASSERT_TRUE(RunUntil([&] { return order.size() == 1000 + 5; }));
  std::vector<std::string> want = {"ahead 1", "ahead 2", "ahead of the held"};
  for (int i = 0; i < 1000; ++i) {
    want.push_back("flood " + std::to_string(i));
    if (i == 10) want.push_back("ahead, queued by flood 10");
  }
  want.push_back("held together");
  EXPECT_EQ(order, want);
}

// Without an application object a block is refused; the blocks waiting
// when the application goes are freed unrun, and the next application's
// blocks run as usual.
TEST(CRMainQueueTest, AnApplicationThatGoesTakesItsBlocksUnrun) {
  auto capture = std::make_shared<int>(0);
  EXPECT_FALSE(CRMainQueue::async([capture] { ++*capture; }));
  {
    TestApplication first;
    ASSERT_TRUE(CRMainQueue::async([capture] { ++*capture; }));
    ASSERT_TRUE(CRMainQueue::asyncAhead([capture] { ++*capture; }));
    EXPECT_EQ(capture.use_count(), 3);
  }
  EXPECT_EQ(*capture, 0);
  EXPECT_EQ(capture.use_count(), 1) << "freed with the application";
  TestApplication second;
  ASSERT_TRUE(CRMainQueue::async([capture] { ++*capture; }));
  ASSERT_TRUE(RunUntil([&] { return *capture == 1; }));
}

}  // namespace
