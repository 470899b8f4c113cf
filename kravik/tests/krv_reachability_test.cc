// Reachability: its rules, its subscribers, and the environment module that
// follows it and the application's life cycle.
#include "kravik/krv_reachability.h"

#include <gtest/gtest.h>

#include "kravik/krv_environment_info.h"
#include "kravik/krv_host.h"
#include "test_support/net_namespace.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

TEST(KRVReachability, StateOfTheFlags) {
  constexpr uint32_t R = KRVReachabilityFlagReachable, C = KRVReachabilityFlagConnectionRequired,
                     T = KRVReachabilityFlagConnectionOnTraffic, D = KRVReachabilityFlagConnectionOnDemand,
                     I = KRVReachabilityFlagInterventionRequired;
  // State 2 is reachable and 1 is not. A required connection (R | C) gives 1, on-demand or
  // on-traffic lifts it to 2, and intervention brings it back to 1; without R even C | D | T stays
  // at 1.
  struct {
    uint32_t flags;
    uint64_t state;
  } cases[] = {{R, 2}, {R | C, 1}, {R | C | D, 2}, {R | C | T, 2}, {R | C | D | I, 1}, {0, 1}, {C | D | T, 1},
               {R | KRVReachabilityFlagIsDirect, 2}};
  for (auto c : cases) EXPECT_EQ(KRVReachability::reachabilityStateForFlags(c.flags), c.state) << c.flags;
}

TEST(KRVReachability, FlagsOfTheNetworkFacts) {
  struct {
    KRVNetworkFacts facts;
    uint32_t flags;
  } cases[] = {
      {{false, false}, 0},
      {{false, true}, KRVReachabilityFlagReachable},
      {{true, false}, KRVReachabilityFlagReachable | KRVReachabilityFlagIsLocalAddress | KRVReachabilityFlagIsDirect},
  };
  for (auto c : cases) EXPECT_EQ(KRVReachability::flagsForFacts(c.facts), c.flags);
  EXPECT_EQ(KRVReachability::hostOfURL("https://crash.orbion.invalid/analytics/qsvsync"), "crash.orbion.invalid");
  // User part and port are cut off as well as scheme and path, and an IPv6 literal loses its
  // brackets, which is the bare form IsLoopbackHost takes below.
  EXPECT_EQ(KRVReachability::hostOfURL("http://u@h:8080"), "h");
  EXPECT_EQ(KRVReachability::hostOfURL("https://[2001:db8::1]:443/x"), "2001:db8::1");
  for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"}) EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"crash.orbion.invalid", "192.0.2.1", "::2", ""}) EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// A watcher whose reports the test makes.
class ScriptedSource : public KRVNetworkFactsSource {
 public:
  // Just keeps the callback, so no state is known until the test calls report(); that is why
  // currentState() is still 0 right after construction.
  bool start(std::function<void(const KRVNetworkFacts&)> report) override {
    report_ = std::move(report);
    return true;
  }
  void stop() override {}
  void report(const KRVNetworkFacts& facts) { report_(facts); }

 private:
  std::function<void(const KRVNetworkFacts&)> report_;
};

class Listener : public KRVReachabilitySubscription {
 public:
  // The lock lets this run on a notifying thread while the test reads seen().
  void reachabilityDidChangeReachabilityState(KRVReachability&, uint64_t state) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }
  std::vector<uint64_t> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  }
  std::mutex mutex;
  std::vector<uint64_t> states;
};

TEST(KRVReachability, SubscribersHearEveryReportUntilTheyLeave) {
  auto source = std::make_unique<ScriptedSource>();
  // Taken before the move: the reachability object owns the source afterwards, and the pointer is
  // good only while it lives.
  ScriptedSource* script = source.get();
  KRVReachability reachability("https://crash.orbion.invalid", std::move(source));
  EXPECT_EQ(reachability.currentState(), 0u);
  auto twice = std::make_shared<Listener>();
  auto other = std::make_shared<Listener>();
  auto gone = std::make_shared<Listener>();
  reachability.addSubscriber(twice);
  // Added twice on purpose: each entry gets its own call, so one report leaves {2, 2} in this
  // listener.
  reachability.addSubscriber(twice);
  reachability.addSubscriber(other);
  reachability.addSubscriber(gone);
  gone.reset();
  script->report({false, true});
  reachability.waitForNotifications();
  EXPECT_EQ(reachability.currentState(), 2u);
  EXPECT_EQ(twice->seen(), (std::vector<uint64_t>{2, 2}));
  // One removal ends both entries: the list stays at two states after the next report.
  reachability.removeSubscriber(twice);
  script->report({false, false});
  reachability.waitForNotifications();
  EXPECT_EQ(twice->seen().size(), 2u);
  EXPECT_EQ(other->seen(), (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(reachability.currentState(), 1u);
}

TEST(KRVEnvironmentInfo, FollowsTheNetworkAndTheLifeCycle) {
  auto source = std::make_unique<ScriptedSource>();
  ScriptedSource* script = source.get();
  KRVReachability reachability("https://crash.orbion.invalid", std::move(source));
  auto info = std::make_shared<KRVEnvironmentInfo>(&reachability);
  // Before enableModule() and the first report the network type is unknown, yet the network counts
  // as reachable; a report with neither fact set turns that to false.
  EXPECT_EQ(info->networkAPN(), "unknown");
  EXPECT_FALSE(info->isWIFIAvailable());
  EXPECT_TRUE(info->isNetworkReachable());
  ASSERT_TRUE(info->enableModule());
  script->report({false, false});
  reachability.waitForNotifications();
  EXPECT_EQ(info->networkAPN(), "notreach");
  EXPECT_FALSE(info->isNetworkReachable());
  script->report({false, true});
  reachability.waitForNotifications();
  EXPECT_EQ(info->networkAPN(), "wifi");
  EXPECT_TRUE(info->isWIFIAvailable());

  int notices = 0;
  // The lambda refers to notices and info, so the observer must be removed through its token
  // before they go out of scope.
  uint64_t token = KRVNotificationCenter::defaultCenter().addObserver(
      kApplicationLifecycleChangedNotification, [&](const std::string&, const void* sender) {
        EXPECT_EQ(sender, info.get());
        ++notices;
      });
  info->applicationDidBecomeActiveHandler();
  EXPECT_EQ(info->lastEvent(), 4);
  std::vector<int64_t> events;
  // Subscribed after event 4, so the list holds 6 alone, whereas the observer above saw both
  // events and counts 2.
  info->subscribeForApplicationLifecycleEvents([&](int64_t e) { events.push_back(e); });
  info->applicationWillTerminateHandler();
  EXPECT_EQ(info->lastEvent(), 6);
  EXPECT_EQ(events, std::vector<int64_t>{6});
  EXPECT_EQ(notices, 2);
  KRVNotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_TRUE(info->disableModule());
}

// The real watcher in a network namespace of the test's own: the flags
// follow a link with a default route coming and going.
TEST(KRVReachability, FollowsTheDefaultRouteInANetworkNamespace) {
  test_support::RunInNetNamespace([] {
    // A name under .invalid never resolves, so reaching state 2 below rests on the route, not on a
    // name lookup.
    KRVReachability reachability("https://crash.orbion.invalid/analytics/qsvsync",
                                 MakeSystemNetworkFactsSource("crash.orbion.invalid"));
    auto listener = std::make_shared<Listener>();
    reachability.addSubscriber(listener);
    // Reads what the listener was told, not currentState(), so the waits that use it also prove
    // that a notification arrived; 0 means none yet.
    auto last_state = [&] {
      std::vector<uint64_t> seen = listener->seen();
      return seen.empty() ? uint64_t{0} : seen.back();
    };
    // Asks the object itself, as the first report may come before the listener was added. A new
    // namespace has no default route, hence state 1.
    ASSERT_TRUE(test_support::AwaitCondition([&] { return reachability.currentState() == 1; }));
    EXPECT_EQ(reachability.flags(), 0u);
    ASSERT_TRUE(test_support::AddVethPair("krv0", "krv1"));
    ASSERT_TRUE(test_support::AddAddress("krv0", "192.0.2.2/24"));
    ASSERT_TRUE(test_support::AddDefaultRoute("192.0.2.1", "krv0"));
    ASSERT_TRUE(test_support::AwaitCondition([&] { return last_state() == 2; }));
    EXPECT_EQ(reachability.flags(), uint32_t{KRVReachabilityFlagReachable});
    ASSERT_TRUE(test_support::RemoveDefaultRoute());
    ASSERT_TRUE(test_support::AwaitCondition([&] { return last_state() == 1; }));
    ASSERT_TRUE(test_support::AddDefaultRoute("192.0.2.1", "krv0"));
    ASSERT_TRUE(test_support::AwaitCondition([&] { return last_state() == 2; }));
    // Taking the link down makes the kernel drop the routes through it, so the state falls to 1
    // without RemoveDefaultRoute().
    ASSERT_TRUE(test_support::SetLinkUp("krv0", false));
    ASSERT_TRUE(test_support::AwaitCondition([&] { return last_state() == 1; }));
  });
}

TEST(KRVReachability, ALoopbackHostIsReachableWithoutARoute) {
  test_support::RunInNetNamespace([] {
    KRVReachability reachability("http://127.0.0.1:8080", MakeSystemNetworkFactsSource("127.0.0.1"));
    // Nothing was added to this namespace, so state 2 comes from the loopback address alone.
    ASSERT_TRUE(test_support::AwaitCondition([&] { return reachability.currentState() == 2; }));
    EXPECT_TRUE(reachability.flags() & KRVReachabilityFlagIsLocalAddress);
  });
}

}  // namespace
}  // namespace kravik
