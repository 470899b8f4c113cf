// Session analytics in this process, fed by the environment module's
// life-cycle events, on a clock the test sets: the summaries it leaves in
// the program's pending package (no transport is installed here, so every
// upload fails and the package keeps them), the hot start's last-period
// map, the strategy's say over hot starts, a crash's copy of the map (and
// the end of the crashed run's period when its next start hears of it), and
// the orderly end's reset of the start-up crash counter.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "kravik/krv_analytics_manager.h"
#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_host.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/krv_sdk_manager.h"
#include "krv_crash_arena.h"
#include "krv_standard_defaults.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

constexpr int64_t kWall = 1700000000000;  // the wall clock at enabling

class AnalyticsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read on the job's threads too.
    manager_.setClock([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return moment_;
    });
    environment_->enableModule();
  }
  void TearDown() override { manager_.setClock(nullptr); }

  void At(int64_t wallMs, int64_t steadyMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    moment_ = KRVMoment{wallMs, steadyMs};
  }

  static void StoreStrategy(std::optional<bool> enableUserInfo) {
    if (!enableUserInfo) return;
    KRVQsvStrategy strategy = KRVSDKManager::defaultStrategy();
    strategy.enableUserInfo = *enableUserInfo;
    KRVDataManager::sharedManager().persistValue(KRVValue(*strategy.archive()), kKRVStrategyStoreKey);
  }

  // The summaries left in the pending package once every job has ended.
  std::vector<KRVSummaryInfo> Pending() {
    manager_.waitForRecording();
    EXPECT_TRUE(test_support::AwaitCondition([] { return KRVLogicManager::sharedManager().operationCount() == 0; }));
    std::optional<KRVUserInfoPackage> package =
        KRVDataManager::sharedManager().fetchObjWithKey<KRVUserInfoPackage>(KRVAnalyticsPendingKey(),
                                                                            KRVPersistenceAnalytics);
    return package && package->list ? *package->list : std::vector<KRVSummaryInfo>();
  }

  KRVAnalyticsManager& manager_ = KRVAnalyticsManager::sharedManager();
  std::shared_ptr<KRVEnvironmentInfo> environment_ = std::make_shared<KRVEnvironmentInfo>(nullptr);
  std::mutex mutex_;
  KRVMoment moment_{kWall, 10000};
};

TEST_F(AnalyticsManagerTest, AHotStartCarriesTheClosedPeriodMeasuredOnTheMonotonicClock) {
  StoreStrategy(true);
  ASSERT_TRUE(manager_.enableModule());
  environment_->applicationDidFinishLaunchingHandler();
  environment_->applicationDidBecomeActiveHandler();  // absorbed: the period began at enabling
  // The wall clock steps back a minute while the program is active for 3 s.
  At(kWall - 60000, 13000);
  environment_->applicationWillResignActiveHandler();
  At(kWall + 5000, 20000);
  environment_->applicationDidBecomeActiveHandler();
  environment_->applicationDidBecomeActiveHandler();  // no resignation in between: nothing

  std::vector<KRVSummaryInfo> pending = Pending();
  ASSERT_EQ(pending.size(), 2u);
  const KRVSummaryInfo& cold = pending[0];
  EXPECT_EQ(cold.startType, 1);
  EXPECT_TRUE(cold.coldStart);
  EXPECT_EQ(cold.startTime, kWall);
  EXPECT_EQ(cold.sessionId, std::to_string(kWall));
  EXPECT_EQ(cold.userId, "Unknown");
  EXPECT_TRUE(cold.valueMap && cold.valueMap->empty());
  const KRVSummaryInfo& hot = pending[1];
  EXPECT_EQ(hot.startType, 2);
  EXPECT_FALSE(hot.coldStart);
  EXPECT_EQ(hot.startTime, kWall + 5000);
  ASSERT_TRUE(hot.valueMap);
  EXPECT_EQ(*hot.valueMap, (KRVStringMap{{"F02", std::to_string(kWall)},
                                         {"F03", std::to_string(kWall - 60000)},
                                         {"F04", std::to_string(kWall)},
                                         {"F05", "3000"},
                                         {"F07", "0"}}));

  // A crash ends the current period and keeps the last completed one for
  // the crash report.
  KRVNotificationCenter::defaultCenter().post(kKRVCrashedNotification, nullptr);
  std::optional<KRVValue> kept = KRVDataManager::sharedManager().fetchValueForKey(kKRVLastSessionUseInfoKey);
  ASSERT_TRUE(kept && kept->AsDictionary());
  EXPECT_EQ(*kept->AsDictionary()->at("F05").AsString(), "3000");
  EXPECT_EQ(manager_.inActiveTimestamp(), kWall + 5000);
}

TEST_F(AnalyticsManagerTest, TheLastRunsCrashHeardAtThisStartEndsThatRunsPeriod) {
  struct Case {
    const char* name;
    int64_t active, inactive;  // what the last run left under the program's keys
    KRVStringMap kept;
  };
  const int64_t crash = kWall - 4000;
  const Case cases[] = {
      {"no period left: nothing changes", 0, 0, {}},
      {"active at its crash", kWall - 10000, 0,
       {{"F02", std::to_string(kWall - 10000)}, {"F03", std::to_string(crash)}, {"F04", std::to_string(kWall - 10000)},
        {"F05", "6000"}, {"F07", "1"}}},
      {"resigned before its crash", kWall - 10000, kWall - 7000,
       {{"F02", std::to_string(kWall - 10000)}, {"F03", std::to_string(kWall - 7000)},
        {"F04", std::to_string(kWall - 10000)}, {"F05", "3000"}, {"F07", "1"}}},
  };
  KRVDataManager& store = KRVDataManager::sharedManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(manager_.disableModule());
    store.saveValue(std::nullopt, kKRVLastSessionUseInfoKey);
    store.persistValue(KRVValue(static_cast<long long>(c.active)), KRVDataManager::programScopedKey(kKRVActiveTimeKey));
    store.persistValue(KRVValue(static_cast<long long>(c.inactive)),
                       KRVDataManager::programScopedKey(kKRVInActiveTimeKey));
    At(kWall, 10000);
    ASSERT_TRUE(manager_.enableModule());
    KRVCrashedNotice notice;
    notice.crashTimeMs = crash;
    notice.name = "SIGSEGV";
    KRVNotificationCenter::defaultCenter().post(kKRVCrashedNotification, &notice);
    EXPECT_EQ(manager_.lastSessionUseInfo(), c.kept);
    // This run's own period goes on: it began at this start.
    EXPECT_EQ(manager_.activeTimestamp(), kWall);
    EXPECT_EQ(manager_.inActiveTimestamp(), 0);
    std::optional<KRVValue> kept = store.fetchValueForKey(kKRVLastSessionUseInfoKey);
    if (c.kept.empty()) {
      EXPECT_FALSE(kept);
      continue;
    }
    ASSERT_TRUE(kept && kept->AsDictionary());
    EXPECT_EQ(kept->AsDictionary()->size(), c.kept.size());
    // A crash of this run would report the crashed run as the last completed one.
    KRVRawContext context;
    ASSERT_TRUE(crash_arena::ReadContext(crash_arena::Get(), context));
    EXPECT_EQ(context.lastSession.previousActive, c.active);
    EXPECT_EQ(context.lastSession.crashedLastSession, 1);
  }
  Pending();
}

TEST_F(AnalyticsManagerTest, TheStoredStrategyDecidesOverHotStarts) {
  struct Case {
    const char* name;
    std::optional<bool> enableUserInfo;
    size_t summaries;
  };
  const Case cases[] = {
      {"no strategy stored: cold starts only", std::nullopt, 1},
      {"user information on", true, 2},
      {"user information off", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRVDataManager::sharedManager().persistValue(std::nullopt, kKRVStrategyStoreKey);
    KRVDataManager::sharedManager().deleteFileWithKey(KRVAnalyticsPendingKey(), KRVPersistenceAnalytics, {});
    ASSERT_TRUE(manager_.disableModule());
    StoreStrategy(c.enableUserInfo);
    At(kWall, 10000);
    ASSERT_TRUE(manager_.enableModule());
    At(kWall + 1000, 11000);
    environment_->applicationDidEnterBackgroundHandler();
    At(kWall + 2000, 12000);
    environment_->applicationWillEnterForegroundHandler();
    environment_->applicationDidBecomeActiveHandler();
    EXPECT_EQ(Pending().size(), c.summaries);
  }
}

TEST_F(AnalyticsManagerTest, AnOrderlyEndResetsTheStartUpCrashCounter) {
  orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults();
  ASSERT_NE(defaults, nullptr);
  ASSERT_TRUE(manager_.enableModule());
  defaults->SetInteger(kKRVCrashCountKey, 2);
  environment_->applicationWillTerminateHandler();
  EXPECT_EQ(defaults->IntegerForKey(kKRVCrashCountKey), 0);
  EXPECT_FALSE(manager_.isColdStart());
  EXPECT_FALSE(manager_.isInProgress());
  Pending();
}

}  // namespace
}  // namespace kravik
