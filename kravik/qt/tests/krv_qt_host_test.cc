// The reporter's Qt host pieces in a real offscreen application: the
// main-thread executor (order, threads, the application object going),
// the main loop's activities and the application's life-cycle events.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kravik/krv_environment_info.h"
#include "kravik/krv_qt_lifecycle.h"
#include "kravik/krv_qt_main_loop_activity.h"
#include "kravik/krv_qt_main_thread_executor.h"
#include "test_support/waiters.h"

namespace {

using kravik::KRVQtLifecycle;
using kravik::KRVQtMainLoopActivity;
using kravik::KRVQtMainThreadExecutor;

std::unique_ptr<QGuiApplication> MakeApplication() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char arg0[] = "kravik_qt_test";
  static char* argv[] = {arg0, nullptr};
  return std::make_unique<QGuiApplication>(argc, argv);
}

bool PumpUntil(const std::function<bool()>& done) {
  return test_support::AwaitCondition([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  });
}

TEST(KRVQtMainThreadExecutorTest, TasksFromManyThreadsRunOnTheMainThreadInTheOrderEachPosted) {
  auto app = MakeApplication();
  std::shared_ptr<KRVQtMainThreadExecutor> executor = KRVQtMainThreadExecutor::application();
  ASSERT_TRUE(executor);
  EXPECT_TRUE(executor->isMainThread());
  constexpr int kThreads = 4;
  constexpr int kTasks = 200;
  struct Ran {
    int thread;
    int seq;
    bool on_main;
  };
  std::vector<Ran> ran;  // main thread only
  std::atomic<int> off_main_answers{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      if (!executor->isMainThread()) ++off_main_answers;
      for (int i = 0; i < kTasks; ++i) {
        executor->post([&ran, &executor, t, i] { ran.push_back({t, i, executor->isMainThread()}); });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(off_main_answers.load(), kThreads);
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == kThreads * kTasks; }));
  std::vector<int> next(kThreads, 0);
  for (const Ran& r : ran) {
    EXPECT_TRUE(r.on_main);
    EXPECT_EQ(r.seq, next[r.thread]) << "thread " << r.thread;
    next[r.thread] = r.seq + 1;
  }
}

// A task's captures, to see whether it ran and whether it was freed.
struct Probe {
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::atomic<int> runs{0};
  std::function<void()> Task() {
    return [this, token = token] { ++runs; };
  }
  // The task and its captures are gone.
  bool Freed() const { return token.use_count() == 1; }
};

TEST(KRVQtMainThreadExecutorTest, TasksQueuedOrPostedWhenTheApplicationGoesAreFreedNeverRun) {
  auto app = MakeApplication();
  std::shared_ptr<KRVQtMainThreadExecutor> executor = KRVQtMainThreadExecutor::application();
  Probe queued;
  executor->post(queued.Task());
  EXPECT_FALSE(queued.Freed());
  app.reset();
  EXPECT_FALSE(executor->alive());
  EXPECT_EQ(queued.runs.load(), 0);
  EXPECT_TRUE(queued.Freed());

  // From another thread too, once the application object is gone.
  Probe late;
  std::thread([&] { executor->post(late.Task()); }).join();
  EXPECT_EQ(late.runs.load(), 0);
  EXPECT_TRUE(late.Freed());
  EXPECT_FALSE(KRVQtMainThreadExecutor::application()) << "no application, no executor";

  // A new application object gets an executor of its own.
  app = MakeApplication();
  std::shared_ptr<KRVQtMainThreadExecutor> next = KRVQtMainThreadExecutor::application();
  ASSERT_TRUE(next);
  EXPECT_NE(next, executor);
  Probe fresh;
  next->post(fresh.Task());
  EXPECT_TRUE(PumpUntil([&] { return fresh.runs.load() == 1; }));
}

TEST(KRVQtMainThreadExecutorTest, TasksOfAnExecutorThatWentAreFreedNeverRun) {
  auto app = MakeApplication();
  auto executor = std::make_unique<KRVQtMainThreadExecutor>(app.get());
  Probe queued;
  executor->post(queued.Task());
  // Dropped on another thread: its receiver is deleted later on the main one.
  std::thread([&] { executor.reset(); }).join();
  ASSERT_TRUE(PumpUntil([&] { return queued.Freed(); }));
  EXPECT_EQ(queued.runs.load(), 0);
}

TEST(KRVQtMainLoopActivityTest, TheObserverSeesTheLoopWakeAndBlockOnTheMainThreadUntilReplaced) {
  auto app = MakeApplication();
  KRVQtMainLoopActivity source(app.get());
  std::mutex mutex;
  std::vector<uint64_t> seen;
  bool off_main = false;
  source.setObserver([&](uint64_t activity) {
    std::lock_guard lock(mutex);
    seen.push_back(activity);
    if (QThread::currentThread() != app->thread()) off_main = true;
  });
  // Woken from another thread while blocked, then done. Qt queues the call
  // under a lock of its own, which ThreadSanitizer cannot see (Qt is not
  // built for it): the thread holds this lock while it posts and the call
  // takes it, so the call's object made there and freed here is handed
  // over visibly. Nothing captured: the call reads nothing of it before.
  static std::mutex posting;
  QTimer::singleShot(0, app.get(), [] {
    std::thread([] {
      std::lock_guard lock(posting);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [] {
            { std::lock_guard handed_over(posting); }
            QCoreApplication::quit();
          },
          Qt::QueuedConnection);
    }).detach();
  });
  app->exec();
  size_t count;
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(seen.begin(), seen.end(), kravik::KRVMainLoopAfterWaiting), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), kravik::KRVMainLoopBeforeWaiting), seen.end());
    EXPECT_FALSE(off_main);
    count = seen.size();
  }
  source.setObserver(nullptr);
  QTimer::singleShot(0, app.get(), [] { QCoreApplication::quit(); });
  app->exec();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.size(), count);
}

TEST(KRVQtLifecycleTest, StateChangesGiveTheEventsInTheirOrder) {
  using S = Qt::ApplicationState;
  struct Case {
    S from;
    S to;
    std::vector<int64_t> events;
  };
  const std::vector<Case> cases = {
      {Qt::ApplicationInactive, Qt::ApplicationActive, {2, 4}},
      {Qt::ApplicationHidden, Qt::ApplicationActive, {2, 4}},
      {Qt::ApplicationSuspended, Qt::ApplicationActive, {2, 4}},
      {Qt::ApplicationActive, Qt::ApplicationInactive, {5, 1}},
      {Qt::ApplicationActive, Qt::ApplicationHidden, {5, 1}},
      {Qt::ApplicationActive, Qt::ApplicationSuspended, {5, 1}},
      {Qt::ApplicationInactive, Qt::ApplicationHidden, {}},
      {Qt::ApplicationHidden, Qt::ApplicationInactive, {}},
      {Qt::ApplicationActive, Qt::ApplicationActive, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KRVQtLifecycle::eventsForStateChange(c.from, c.to), c.events) << c.from << " -> " << c.to;
  }
}

// The offscreen platform activates a window when it shows and never takes
// the activation back, so resigning is seen in the table above only.
TEST(KRVQtLifecycleTest, AnActivatedWindowAndTheQuitReachTheSink) {
  auto app = MakeApplication();
  std::vector<int64_t> events;
  KRVQtLifecycle lifecycle(app.get(), [&](int64_t event) { events.push_back(event); });
  QWindow window;
  window.resize(64, 64);
  window.show();
  window.requestActivate();
  ASSERT_TRUE(PumpUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
  EXPECT_EQ(events, (std::vector<int64_t>{2, 4}));
  QTimer::singleShot(0, app.get(), [] { QCoreApplication::quit(); });
  app->exec();
  EXPECT_EQ(events, (std::vector<int64_t>{2, 4, 6}));
}

TEST(KRVQtLifecycleTest, EachEventReachesItsHandlerOfTheEnvironment) {
  auto app = MakeApplication();
  std::shared_ptr<kravik::KRVEnvironmentInfo> info = kravik::KRVEnvironmentInfo::sharedInfo();
  ASSERT_TRUE(info->enableModule());
  for (int64_t event = 1; event <= 6; ++event) {
    KRVQtLifecycle::deliverToEnvironment(event);
    EXPECT_EQ(info->lastEvent(), event);
  }
  KRVQtLifecycle::deliverToEnvironment(7);
  EXPECT_EQ(info->lastEvent(), 6) << "not an event";
}

}  // namespace
