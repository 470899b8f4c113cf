// The SDK manager in this process: the start sequence and what it stores,
// self-protection, strategy updates switching modules, user information
// and reported exceptions.
#include "kravik/krv_sdk_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_sdk_rules.h"
#include "krv_standard_defaults.h"

namespace kravik {
namespace {

// A module standing in for one the core does not build (crash module,
// freeze monitor): it counts its switches.
template <int N>
class CountingModule final : public KRVAbstractModule {
 public:
  static CountingModule& shared() {
    static auto* module = new CountingModule;
    return *module;
  }
  static KRVAbstractModule* factory() { return &shared(); }
  std::string moduleName() const override { return "CountingModule" + std::to_string(N); }
  bool enableModule() override {
    ++enables;
    return true;
  }
  bool disableModule() override {
    ++disables;
    return true;
  }
  std::atomic<int> enables{0}, disables{0};
};
using CrashStandIn = CountingModule<1>;
using FreezeStandIn = CountingModule<2>;

// Keeps the list's order, so comparing the result also checks the order of the modules.
std::vector<std::string> Names(const std::vector<std::shared_ptr<KRVModule>>& modules) {
  std::vector<std::string> names;
  for (const auto& m : modules) names.push_back(m->className());
  return names;
}

orbion_platform::UserDefaults& Standard() { return *KRVStandardUserDefaults(); }
KRVDataManager& Store() { return KRVDataManager::sharedManager(); }

// The markers are kept in seconds since 2001, so Unix time is converted before hours are taken
// off. Whole seconds do, as the tests stay at least an hour away from the 24-hour limit.
double NowSince2001() { return KRVSecondsSince2001(static_cast<double>(std::time(nullptr))); }

// Writes to the key a manager reads at its start and follows while it runs, so the same call sets
// up a strategy beforehand or delivers an update. The strategy must be one that archives, since
// the optional is dereferenced.
void PersistStrategy(const KRVQsvStrategy& strategy) {
  Store().saveValue(KRVValue(*strategy.archive()), "com.brinmoor.kravik.strategy", true, {});
}

TEST(KRVSDKManager, TheStartSequenceStoresTheIdentitiesAndStartsTheModules) {
  auto manager = std::make_shared<KRVSDKManager>();
  KRVSDKConfig config;
  config.deviceIdentifier = "device-7";
  config.applicationGroupIdentifier = "group.brinmoor";
  config.crashServerUrl = "https://crash.example.invalid/upload";
  config.channel = "beta";
  manager->startWithAppId(std::string("e8c27a0f94"), false, config);

  EXPECT_TRUE(manager->isStarted());
  EXPECT_FALSE(manager->inProgress());
  EXPECT_FALSE(manager->isAppCrashedOnStartUpExceedTheLimit());
  EXPECT_EQ(Store().fetchStringForKey("com.brinmoor.kravik.appid"), "e8c27a0f94");
  EXPECT_FALSE(Store().fetchStringForKey("com.brinmoor.kravik.sdkstarttime").empty());
  EXPECT_EQ(Store().fetchStringForKey("com.brinmoor.kravik.deviceid"), "device-7");
  EXPECT_EQ(Store().fetchStringForKey("com.brinmoor.kravik.applicationGroupIdentifier"), "group.brinmoor");
  EXPECT_EQ(Store().fetchStringForKey("KRVCrashRequestURL"), "https://crash.example.invalid/upload");
  EXPECT_EQ(KRVBundle::currentBundle().customizedChannel(), "beta");
  // The counter counts this start; the self-protection marker is gone again.
  EXPECT_EQ(Standard().IntegerForKey(kKRVCrashCountKey), 1);
  EXPECT_FALSE(Standard().ObjectForKey(kKRVInProgressKey));
  // No strategy was stored: the default one is in force, and stored.
  ASSERT_TRUE(manager->strategy());
  EXPECT_EQ(manager->strategy()->url, KRVConstants::defaultRequestUrl());
  EXPECT_EQ(manager->strategy()->eventTimeInterval, 60);
  std::optional<KRVValue> stored = Store().fetchValueForKey("com.brinmoor.kravik.strategy");
  KRVQsvStrategy read;
  ASSERT_TRUE(stored && stored->AsData() && read.unarchive(*stored->AsData()));
  EXPECT_EQ(read.httpsUrl, KRVConstants::defaultTLSRequestUrl());
  ASSERT_TRUE(read.security);
  EXPECT_EQ(read.security->encKey, "&~$P=P$?");
  // Chosen: what the defaults ask for; started: the classes this program has.
  EXPECT_EQ(Names(manager->modules()), (std::vector<std::string>{kKRVReachabilityModule, kKRVEnvironmentInfoModule,
                                                                 kKRVAnalyticsModule, kKRVCrashModule,
                                                                 kKRVOrreryModule}));
  // Analytics and Orrery were chosen above but have no class here, so they are left out and the
  // others keep their order.
  EXPECT_EQ(Names(manager->enabledModules()),
            (std::vector<std::string>{kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVCrashModule}));

  // A second start changes nothing.
  manager->startWithAppId(std::string("7b2e40c5fa"), false, config);
  // The second call brought another id; the first one is still stored and the count is still 1, so
  // a running manager turns the call away before either write.
  EXPECT_EQ(Store().fetchStringForKey("com.brinmoor.kravik.appid"), "e8c27a0f94");
  EXPECT_EQ(Standard().IntegerForKey(kKRVCrashCountKey), 1);
  manager->stop();
  EXPECT_FALSE(manager->isStarted());
  EXPECT_TRUE(manager->enabledModules().empty());
}

TEST(KRVSDKManager, AnIdOfOneCharacterIsRefusedBeforeTheCounter) {
  auto manager = std::make_shared<KRVSDKManager>();
  for (const std::optional<std::string>& id : {std::optional<std::string>("e"), std::optional<std::string>(),
                                               std::optional<std::string>("")}) {
    manager->startWithAppId(id, false, KRVSDKConfig());
    EXPECT_FALSE(manager->isStarted());
  }
  // The key is missing, not 0: a refused id never reaches the counter, so it cannot add to the
  // short runs that overflow at 3. This needs defaults without a count from an earlier start.
  EXPECT_FALSE(Standard().ObjectForKey(kKRVCrashCountKey));
  EXPECT_TRUE(Store().fetchStringForKey("com.brinmoor.kravik.appid").empty());
}

TEST(KRVSDKManager, AnUnfinishedStartKeepsTheReporterOffForADay) {
  // The stored version equals the running one, so the marker's age alone decides: 23 hours is
  // within the 24-hour limit and refuses.
  Standard().SetString(kKRVSdkVersionKey, KRVSDKManager::sdkVersion());
  Standard().SetObject(kKRVInProgressKey, KRVValue(NowSince2001() - 23 * 3600));
  auto refused = std::make_shared<KRVSDKManager>();
  refused->startWithAppId(std::string("e8c27a0f94"), false, KRVSDKConfig());
  EXPECT_FALSE(refused->isStarted());
  EXPECT_EQ(Standard().IntegerForKey(kKRVCrashCountKey), 1);  // counted all the same

  // 25 hours is past the limit, and the manager that refused before can now start. The finished
  // start removes the marker, so the next one is not held up.
  Standard().SetObject(kKRVInProgressKey, KRVValue(NowSince2001() - 25 * 3600));
  refused->startWithAppId(std::string("e8c27a0f94"), false, KRVSDKConfig());
  EXPECT_TRUE(refused->isStarted());
  EXPECT_FALSE(Standard().ObjectForKey(kKRVInProgressKey));

  // Another SDK version stored: allowed, and the current one stored.
  Standard().SetString(kKRVSdkVersionKey, "1.0.0.1");
  Standard().SetObject(kKRVInProgressKey, KRVValue(NowSince2001() - 3600));
  auto updated = std::make_shared<KRVSDKManager>();
  updated->startWithAppId(std::string("e8c27a0f94"), false, KRVSDKConfig());
  EXPECT_TRUE(updated->isStarted());
  // Were the old version left in place, the next start would again count as a version change and
  // pass the marker check.
  EXPECT_EQ(Standard().StringForKey(kKRVSdkVersionKey), KRVSDKManager::sdkVersion());
}

TEST(KRVSDKManager, AStoredStrategyAndJobMarkersDecideTheModules) {
  KRVModule::registerFactory(kKRVCrashModule, &CrashStandIn::factory);
  KRVModule::registerFactory(kKRVFreezeModule, &FreezeStandIn::factory);
  KRVQsvStrategy off = KRVSDKManager::defaultStrategy();
  off.enable = false;
  off.url = "http://198.51.100.9/analytics/qsvsync";
  PersistStrategy(off);
  KRVSDKConfig config;
  config.monitorEnabled = true;
  auto manager = std::make_shared<KRVSDKManager>();
  manager->startWithAppId(std::string("e8c27a0f94"), false, config);
  EXPECT_EQ(manager->strategy()->url, "http://198.51.100.9/analytics/qsvsync");
  // With the strategy off neither the crash nor the freeze module is chosen, though monitorEnabled
  // is true; Orrery does not depend on that switch.
  EXPECT_EQ(Names(manager->modules()), (std::vector<std::string>{kKRVReachabilityModule, kKRVEnvironmentInfoModule,
                                                                 kKRVAnalyticsModule, kKRVOrreryModule}));
  EXPECT_EQ(CrashStandIn::shared().enables, 0);

  // A job marker of an hour ago keeps the crash module off; one of two days ago does not.
  auto marked = std::make_shared<KRVSDKManager>();
  // The marker is filed under the module's own program-scoped name, so it speaks for that module
  // and no other.
  Store().persistValue(KRVValue(NowSince2001() - 3600), KRVDataManager::programScopedKey(kKRVCrashModule));
  EXPECT_FALSE(marked->shouldEnableModule(kKRVCrashModule));
  Store().persistValue(KRVValue(NowSince2001() - 48 * 3600), KRVDataManager::programScopedKey(kKRVCrashModule));
  EXPECT_TRUE(marked->shouldEnableModule(kKRVFreezeModule));
  EXPECT_TRUE(marked->shouldEnableModule(kKRVCrashModule));
}

TEST(KRVSDKManager, ANewStrategySwitchesTheCrashModuleAndTheFreezeMonitor) {
  KRVModule::registerFactory(kKRVCrashModule, &CrashStandIn::factory);
  KRVModule::registerFactory(kKRVFreezeModule, &FreezeStandIn::factory);
  KRVSDKConfig config;
  config.monitorEnabled = true;
  auto manager = std::make_shared<KRVSDKManager>();
  manager->startWithAppId(std::string("e8c27a0f94"), false, config);
  // The default strategy is on and has B1 on, and the configuration asks for the monitor, so both
  // modules start once. The counts below build on these two.
  EXPECT_EQ(CrashStandIn::shared().enables, 1);
  EXPECT_EQ(FreezeStandIn::shared().enables, 1);

  // B1 "1" with the freeze monitor started: nothing for it; an address
  // without its scheme keeps the current one.
  KRVQsvStrategy next = KRVSDKManager::defaultStrategy();
  // Each address is judged by itself: url lacks "http" at its front and gives way to the current
  // one, while httpsUrl from the same strategy is taken.
  next.url = "198.51.100.3/no-scheme";
  next.httpsUrl = "https://198.51.100.3/analytics/qsvsync";
  PersistStrategy(next);
  // Read straight after the save, so the manager must have taken the update by the time
  // saveValue() returns.
  EXPECT_EQ(manager->strategy()->url, KRVConstants::defaultRequestUrl());
  EXPECT_EQ(manager->strategy()->httpsUrl, "https://198.51.100.3/analytics/qsvsync");
  EXPECT_EQ(FreezeStandIn::shared().enables, 1);
  EXPECT_EQ(FreezeStandIn::shared().disables, 0);
  EXPECT_EQ(CrashStandIn::shared().enables, 1);

  next.valueMap = KRVStringMap{{"B1", "0"}};
  PersistStrategy(next);
  EXPECT_EQ(FreezeStandIn::shared().disables, 1);

  next.enable = false;
  PersistStrategy(next);
  EXPECT_EQ(CrashStandIn::shared().disables, 1);
  EXPECT_FALSE(manager->strategy()->enable);

  // Other keys and values that are no strategy are not taken.
  Store().persistValue(KRVValue(std::string("not a strategy")), "com.brinmoor.kravik.strategy");
  // The last good strategy has enable off and the default has it on, so false shows that the bad
  // value neither replaced the strategy nor reset it to the default.
  EXPECT_FALSE(manager->strategy()->enable);
}

TEST(KRVSDKManager, UserInformationIsKeptForTheReports) {
  auto manager = std::make_shared<KRVSDKManager>();
  manager->setUserInfo(std::string("77"));
  manager->setUserInfo(std::nullopt);
  EXPECT_EQ(manager->getUserInfo(), "77");
  EXPECT_EQ(manager->currentTag(), 0u);
  // Above the largest signed 64-bit number, so the tag must stay unsigned all the way; as int64_t
  // it would read -16.
  manager->setTag(0xFFFFFFFFFFFFFFF0ull);
  EXPECT_EQ(manager->currentTag(), 0xFFFFFFFFFFFFFFF0ull);

  const std::string k64(64, 'k'), v512(512, 'v');
  manager->setUserValue(std::string("level 3"), std::string("stage"));
  // The value comes first and the key second. This pair sits exactly on the limits of 512 and 64;
  // the next two calls go one over, first on the key and then on the value.
  manager->setUserValue(v512, k64);
  manager->setUserValue(std::string("v"), k64 + "k");
  manager->setUserValue(v512 + "v", std::string("long"));
  manager->setUserValue(std::string(""), std::string("empty"));
  manager->setUserValue(std::nullopt, std::string("none"));
  std::optional<KRVValue::Dictionary> values = manager->allUserValues();
  ASSERT_TRUE(values);
  // Only the first two calls left something. The "C03_" in front does not count towards the limit:
  // the long key is stored with 68 characters.
  EXPECT_EQ(*values, (KRVValue::Dictionary{{"C03_stage", KRVValue("level 3")}, {"C03_" + k64, KRVValue(v512)}}));

  // The version is the program's own, under the one key the version check reads.
  const std::string version_key = KRVDataManager::programScopedKey(kKRVAppVersionKey);
  manager->updateAppVersion(std::string(""));
  EXPECT_FALSE(Store().fetchValueForKey(version_key));
  manager->updateAppVersion(std::string("1.2.3.4"));
  EXPECT_EQ(KRVBundle::currentBundle().customizedVersion(), "1.2.3.4");
  EXPECT_EQ(Store().savedKeyValueStorage()->at(version_key), KRVValue("1.2.3.4"));
  EXPECT_FALSE(Store().fetchValueForKey(kKRVAppVersionKey));
  EXPECT_FALSE(KRVBundle::currentBundle().isVersionChanged());
  manager->updateAppVersion(std::string("1.2.3.5"));
  EXPECT_FALSE(KRVBundle::currentBundle().isVersionChanged()) << "the update already stored what the check reads";
}

TEST(KRVSDKManager, ReportedExceptionsReachTheHandlerWithTheirStack) {
  std::mutex mutex;
  std::vector<KRVCrashUserException> reported;
  // The handler is shared by the process and the lambda refers to locals, so the reporter has to
  // be cleared before they go.
  KRVCrashUserExceptionHandler::sharedHandler().setReporter(
      [&](const KRVCrashUserException& e, KRVCrashUserExceptionHandler::Stored stored) {
        std::lock_guard<std::mutex> lock(mutex);
        reported.push_back(e);
        stored(true);
      });
  auto manager = std::make_shared<KRVSDKManager>();
  // Category 9 is dropped: four calls are made here and three reports arrive, the first of them
  // with category 5.
  manager->reportCustomizedException(9, "Unsupported", std::nullopt, std::nullopt, std::nullopt, false);
  manager->reportCustomizedException(5, "JSError", std::string("x is undefined"),
                                     std::vector<std::string>{"at f (a.js:1)", "at g (a.js:2)"},
                                     std::map<std::string, std::string>{{"page", "home"}}, false);
  manager->reportCustomizedException(6, "LuaError", std::nullopt, std::vector<std::string>{}, std::nullopt, false);
  manager->reportError(KRVError{"com.brinmoor.test", 42, "it broke"});
  // Waits first, so that reports still under way find the reporter set; after the reset the vector
  // is read without the lock.
  manager->waitForReports();
  KRVCrashUserExceptionHandler::sharedHandler().setReporter(nullptr);

  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0].category, 5u);
  EXPECT_EQ(reported[0].callStack(), "at f (a.js:1)\nat g (a.js:2)");
  EXPECT_EQ(reported[0].reason, "x is undefined");
  EXPECT_EQ(reported[0].extraInfo, (std::map<std::string, std::string>{{"page", "home"}}));
  EXPECT_GT(reported[0].occurTime, 0);
  // An empty stack given: the caller's own, numbered from 0.
  ASSERT_TRUE(reported[1].userCallStack);
  ASSERT_FALSE(reported[1].userCallStack->empty());
  // rfind with position 0 finds a match only at the front, so this asks whether the first line
  // begins with "0 ".
  EXPECT_EQ(reported[1].userCallStack->front().rfind("0 ", 0), 0u) << reported[1].userCallStack->front();
  // An error's name is built from its domain and code, 42 here, and it is filed under category 3.
  EXPECT_EQ(reported[2].name, "NSError(com.brinmoor.test:42)");
  EXPECT_EQ(reported[2].reason, "it broke");
  EXPECT_EQ(reported[2].category, 3u);
}

}  // namespace
}  // namespace kravik
