// The event center's delivery into another thread's event loop. Not in
// the ThreadSanitizer run: the hand-over is Qt's and GLib's own, which are
// not built with it, so it would report their synchronisation as races.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

#include "CREventCenter.h"
#include "test_support/waiters.h"

namespace {

using orbion_platform::plist::Value;

bool PumpUntil(const std::function<bool()>& done) {
  return test_support::AwaitCondition([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  });
}

class CREventCenterQueueTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char arg0_[16] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
  CREventCenter center_;
};

TEST_F(CREventCenterQueueTest, CallbackRunsOnTheQueueItNamed) {
  QThread worker;
  worker.setObjectName("event-queue");
  // The queue's object is made in its own thread once that thread runs;
  // waiting for it through our own gate also shows ThreadSanitizer the
  // order (Qt and GLib are not instrumented).
  std::unique_ptr<QObject> queue;
  test_support::Gate started;
  QObject::connect(
      &worker, &QThread::started, &worker,
      [&] {
        queue = std::make_unique<QObject>();
        started.Open();
      },
      Qt::DirectConnection);
  // It ends in its own thread too, before the thread does.
  test_support::Gate ended;
  QObject::connect(
      &worker, &QThread::finished, &worker,
      [&] {
        queue.reset();
        ended.Open();
      },
      Qt::DirectConnection);
  worker.start();
  ASSERT_TRUE(started.Wait());
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<bool> on_worker;
  test_support::Counter calls;
  center_.addEventListenerForName(CIRRA_EVENT_LAUNCHING_GAME, nullptr, queue.get(), [&](const CREvent& e) {
    {
      std::lock_guard lock(mutex);
      names.push_back(*e.context->at("game_id").AsString());
      on_worker.push_back(QThread::currentThread() == &worker);
    }
    calls.Increment();
  });
  center_.postEventName(CIRRA_EVENT_LAUNCHING_GAME, nullptr, Value::Dictionary{{"game_id", "1"}});
  center_.postEventName(CIRRA_EVENT_LAUNCHING_GAME, nullptr, Value::Dictionary{{"game_id", "2"}});
  ASSERT_TRUE(PumpUntil([&] { return calls.Value() == 2; }));
  worker.quit();
  worker.wait();
  ASSERT_TRUE(ended.Wait());
  std::lock_guard lock(mutex);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(on_worker, (std::vector<bool>{true, true}));
}

}  // namespace
