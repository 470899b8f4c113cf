// The event center in a real Qt application: later delivery on the main
// thread in post order, subscribers by object and by callback, the window
// between post and delivery, and subscribers that went away.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <mutex>
#include <thread>
#include <vector>

#include "CREventCenter.h"
#include "test_support/waiters.h"
#include "wake_ups.h"

namespace {

using orbion_platform::plist::Value;

bool PumpUntil(const std::function<bool()>& done) {
  return test_support::AwaitCondition([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  });
}

// Runs the main queue until everything queued so far has been delivered.
void Drain(CREventCenter& center) {
  bool reached = false;
  auto token = center.addEventListenerForName("drain-mark", nullptr, nullptr, [&](const CREvent&) { reached = true; });
  center.postEventName("drain-mark", nullptr);
  ASSERT_TRUE(PumpUntil([&] { return reached; }));
  center.removeListener(token);
}

struct Listener {
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  bool* destroyed = nullptr;
  ~Listener() {
    if (destroyed != nullptr) *destroyed = true;
  }
  void onEvent(const CREvent& e) {
    seen.push_back(e.name);
    threads.push_back(std::this_thread::get_id());
  }
};

class CREventCenterTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char arg0_[16] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
  CREventCenter center_;
};

TEST_F(CREventCenterTest, PostsArriveLaterOnTheMainThreadInOrder) {
  auto listener = std::make_shared<Listener>();
  std::vector<std::string> order;
  center_.addEventListener(listener, &Listener::onEvent, CIRRA_EVENT_GAME_STARTED);
  center_.addEventListenerForName(CIRRA_EVENT_GAME_FINISHED, nullptr, nullptr, [&](const CREvent& e) {
    order.push_back(e.name);
    // A post from a callback comes after the current event.
    if (order.size() == 1) center_.postEventName(CIRRA_EVENT_CHANNEL_MSG, nullptr);
  });
  center_.addEventListenerForName(CIRRA_EVENT_CHANNEL_MSG, nullptr, nullptr, [&](const CREvent& e) {
    order.push_back(e.name);
  });

  center_.postEventName(CIRRA_EVENT_GAME_STARTED, nullptr);
  center_.postEventName(CIRRA_EVENT_GAME_FINISHED, nullptr);
  center_.postEventName("no-subscriber", nullptr);
  // Never on the poster's stack.
  EXPECT_TRUE(listener->seen.empty());
  EXPECT_TRUE(order.empty());
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) center_.postEventName(CIRRA_EVENT_GAME_STARTED, nullptr);
  });
  poster.join();
  Drain(center_);
  // The post made from a callback was queued after the drain mark.
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(listener->seen.size(), 101u);
  for (auto id : listener->threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<std::string>{CIRRA_EVENT_GAME_FINISHED, CIRRA_EVENT_CHANNEL_MSG}));
}


// A flood of posts from another thread (a link's channel messages) wakes
// the main thread a few times, not once for each (each post was a hop,
// and cost more than a small message); all arrive, in order.
TEST_F(CREventCenterTest, AFloodOfPostsWakesTheMainThreadAFewTimes) {
  crbase_test::WakeUps wake_ups(app_);
  std::vector<int64_t> sizes;
  center_.addEventListenerForName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, nullptr, [&](const CREvent& e) {
    sizes.push_back(*e.context->at("size").AsInteger());
  });
  constexpr int kPosts = 2000;
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      center_.postEventName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, Value::Dictionary{{"size", i}});
    }
  });
  poster.join();
  ASSERT_TRUE(PumpUntil([&] { return sizes.size() == kPosts; }));
  for (int i = 0; i < kPosts; ++i) EXPECT_EQ(sizes[i], i);
  EXPECT_LE(wake_ups.count, 4) << "wake-ups of the main thread";
}

// Each event of a run of one name takes the subscriptions there are when
// it comes: one a callback adds has the next one, one it removes does not.
TEST_F(CREventCenterTest, EachEventOfARunTakesTheSubscriptionsThereAreThen) {
  std::vector<std::string> seen;
  CREventCenter::Token second = 0;
  CREventCenter::Token first = 0;
  first = center_.addEventListenerForName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, nullptr, [&](const CREvent& e) {
    const int64_t size = *e.context->at("size").AsInteger();
    seen.push_back("first:" + std::to_string(size));
    if (size == 1) {
      second = center_.addEventListenerForName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, nullptr,
                                               [&](const CREvent& later) {
                                                 seen.push_back("second:" +
                                                                std::to_string(*later.context->at("size").AsInteger()));
                                               });
    }
    if (size == 2) center_.removeListener(first);
  });
  for (int size = 1; size <= 3; ++size) {
    center_.postEventName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, Value::Dictionary{{"size", size}});
  }
  Drain(center_);
  EXPECT_EQ(seen, (std::vector<std::string>{"first:1", "first:2", "second:2", "second:3"}));
  center_.removeListener(second);
}

TEST_F(CREventCenterTest, ContextAndSenderFilters) {
  int a = 0, b = 0;
  std::vector<std::string> seen;
  center_.addEventListenerForName(CIRRA_EVENT_MSG_2_STREAMHOST, &a, nullptr, [&](const CREvent& e) {
    seen.push_back("a:" + std::to_string(*e.context->at("size").AsInteger()));
  });
  center_.addEventListenerForName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, nullptr, [&](const CREvent& e) {
    seen.push_back(std::string("any:") + (e.context ? "context" : "none"));
  });
  center_.postEventName(CIRRA_EVENT_MSG_2_STREAMHOST, &a, Value::Dictionary{{"data", Value::DataOf("xy")}, {"size", 2}});
  center_.postEventName(CIRRA_EVENT_MSG_2_STREAMHOST, &b);
  Drain(center_);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:2", "any:context", "any:none"}));
}

TEST_F(CREventCenterTest, SubscriptionsAreTakenAtDelivery) {
  auto late = std::make_shared<Listener>();
  auto removed = std::make_shared<Listener>();
  auto removed_by_name = std::make_shared<Listener>();
  int token_calls = 0;
  center_.addEventListener(removed, &Listener::onEvent, CIRRA_EVENT_GAME_STARTED);
  center_.addEventListener(removed_by_name, &Listener::onEvent, CIRRA_EVENT_GAME_STARTED);
  center_.addEventListener(removed_by_name, &Listener::onEvent, CIRRA_EVENT_SHOW_ABOUT);
  auto token = center_.addEventListenerForName(CIRRA_EVENT_GAME_STARTED, nullptr, nullptr,
                                               [&](const CREvent&) { ++token_calls; });
  center_.postEventName(CIRRA_EVENT_GAME_STARTED, nullptr);
  center_.postEventName(CIRRA_EVENT_SHOW_ABOUT, nullptr);
  center_.addEventListener(late, &Listener::onEvent, CIRRA_EVENT_GAME_STARTED);
  center_.removeListener(removed.get());
  center_.removeListener(removed_by_name.get(), CIRRA_EVENT_GAME_STARTED, nullptr);
  center_.removeListener(token);
  Drain(center_);
  EXPECT_EQ(late->seen, std::vector<std::string>{CIRRA_EVENT_GAME_STARTED});
  EXPECT_TRUE(removed->seen.empty());
  EXPECT_EQ(removed_by_name->seen, std::vector<std::string>{CIRRA_EVENT_SHOW_ABOUT});
  EXPECT_EQ(token_calls, 0);
}

// What a poster may ask before it makes a dear event: whether anyone
// listens to that name now.
TEST_F(CREventCenterTest, HasListenersTellsWhetherASubscriptionToTheNameStandsNow) {
  EXPECT_FALSE(center_.hasListeners(CIRRA_EVENT_MSG_2_STREAMHOST));
  auto token = center_.addEventListenerForName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, nullptr, [](const CREvent&) {});
  EXPECT_TRUE(center_.hasListeners(CIRRA_EVENT_MSG_2_STREAMHOST));
  EXPECT_FALSE(center_.hasListeners(CIRRA_EVENT_SHOW_ABOUT));
  center_.removeListener(token);
  EXPECT_FALSE(center_.hasListeners(CIRRA_EVENT_MSG_2_STREAMHOST));
  auto listener = std::make_shared<Listener>();
  center_.addEventListener(listener, &Listener::onEvent, CIRRA_EVENT_MSG_2_STREAMHOST);
  EXPECT_TRUE(center_.hasListeners(CIRRA_EVENT_MSG_2_STREAMHOST));
  listener.reset();
  EXPECT_FALSE(center_.hasListeners(CIRRA_EVENT_MSG_2_STREAMHOST));
}

// An object subscriber freed between post and delivery gets nothing, and
// nothing touches its memory (AddressSanitizer watches this run).
TEST_F(CREventCenterTest, SubscriberThatWentAwayIsDropped) {
  bool destroyed = false;
  auto listener = std::make_shared<Listener>();
  listener->destroyed = &destroyed;
  center_.addEventListener(listener, &Listener::onEvent, CIRRA_EVENT_GAME_FINISHED);
  center_.postEventName(CIRRA_EVENT_GAME_FINISHED, nullptr);
  listener.reset();
  ASSERT_TRUE(destroyed);
  auto survivor = std::make_shared<Listener>();
  center_.addEventListener(survivor, &Listener::onEvent, CIRRA_EVENT_GAME_FINISHED);
  Drain(center_);
  EXPECT_EQ(survivor->seen.size(), 1u);
}

TEST_F(CREventCenterTest, SharedCenterDeliversToo) {
  int calls = 0;
  auto token = CREventCenter::sharedInstance().addEventListenerForName(CIRRA_EVENT_APP_STARTED, nullptr, nullptr,
                                                                       [&](const CREvent&) { ++calls; });
  CREventCenter::sharedInstance().postEventName(CIRRA_EVENT_APP_STARTED, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  CREventCenter::sharedInstance().removeListener(token);
}

}  // namespace
