// The public interface: the start call's use of Info.plist, what is ignored
// before the start, exception reports of the wrong kind, component
// information.
#include "kravik/kravik.h"

#include <gtest/gtest.h>

#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_sdk_manager.h"
#include "krv_standard_defaults.h"

namespace kravik {
namespace {

using orbion_platform::plist::Value;

// Hands planStart() the plist contents as an argument, so each case can bring its own. No start
// happens here, which the next test relies on.
TEST(Kravik, TheStartCallCompletesTheConfigurationFromInfoPlist) {
  const Value::Dictionary info = {{"KravikAppIDString", Value("a09f52b781")},
                                  {"KravikAppChannelString", Value("store")},
                                  {"KravikAppVersionString", Value("9.8.7")},
                                  {"KravikDebugEnable", Value(true)}};
  // The rows are filled by position, so the member order matters. Optionals keep "not given" apart
  // from "given but empty": an empty id passed by the caller is kept, while an empty text in
  // Info.plist counts as absent.
  struct Case {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> channel, version;
    Value::Dictionary info;
    std::optional<std::string> expected_id, expected_channel, expected_version;
    bool expected_debug;
  } cases[] = {
      {"everything from Info.plist", std::nullopt, std::nullopt, std::nullopt, info, "a09f52b781", "store", "9.8.7",
       true},
      {"the configuration's own values win", "e8c27a0f94", "beta", "1.0", info, "e8c27a0f94", "beta", "1.0", true},
      {"an empty id given stays empty", "", std::nullopt, std::nullopt, info, "", "store", "9.8.7", true},
      {"no Info.plist", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, false},
      {"empty texts in Info.plist", std::nullopt, std::nullopt, std::nullopt,
       {{"KravikAppChannelString", Value("")}, {"KravikAppIDString", Value("")}, {"KravikDebugEnable", Value(false)}},
       std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    KravikConfig config;
    config.channel = c.channel;
    config.version = c.version;
    config.blockMonitorEnable = true;
    config.reportLogLevel = 3;
    // In the second row the id, channel and version come from the caller, yet debugMode is still
    // true, because the configuration leaves it alone and the plist sets it. In the third row the
    // empty id is not replaced by the plist's, but the channel still becomes "store".
    Kravik::StartPlan plan = Kravik::planStart(c.id, config, c.info);
    EXPECT_EQ(plan.appId, c.expected_id) << c.name;
    EXPECT_EQ(plan.config.channel, c.expected_channel) << c.name;
    EXPECT_EQ(plan.config.version, c.expected_version) << c.name;
    EXPECT_EQ(plan.config.debugMode, c.expected_debug) << c.name;
    // These two come from the configuration alone and are the same in each row, with or without a
    // plist. A reportLogLevel of 3 is expected to arrive as 4.
    EXPECT_TRUE(plan.config.monitorEnabled) << c.name;
    EXPECT_EQ(plan.config.customizedLogLevelReport, 4u) << c.name;
  }
}

// Works on process-wide state and needs isStartCalled() to be false at first, so no test that
// starts the SDK may run before it in the same process.
TEST(Kravik, AVersionBeforeTheStartIsIgnoredAndAnEmptyIdNeverStarts) {
  Kravik::updateAppVersion(std::string("9.9.9"));
  Kravik::setUserIdentifier(std::string("before-start"));  // forwarded all the same
  EXPECT_FALSE(Kravik::isStartCalled());
  KravikConfig config;
  // A start without an id counts as called but does not bring the manager up. It does not use up
  // the start either: the later call with an id still succeeds.
  Kravik::startWithConfig(&config);
  EXPECT_TRUE(Kravik::isStartCalled());
  EXPECT_FALSE(KRVSDKManager::sharedManager()->isStarted());
  // The early version must leave no trace in the bundle or in the stored values. Only "9.9.9" is
  // ruled out, whatever else the bundle may report.
  EXPECT_NE(KRVBundle::currentBundle().customizedVersion(), "9.9.9");
  EXPECT_FALSE(KRVDataManager::sharedManager().fetchValueForKey(KRVDataManager::programScopedKey(kKRVAppVersionKey)));
  EXPECT_EQ(Kravik::kravikUserIdentifier(), "before-start");

  Kravik::startWithAppId(std::string("e8c27a0f94"), &config);
  EXPECT_TRUE(KRVSDKManager::sharedManager()->isStarted());
  // Checked again after the real start, since an early version could have been kept back and
  // applied then.
  EXPECT_NE(KRVBundle::currentBundle().customizedVersion(), "9.9.9");
  Kravik::updateAppVersion(std::string("2.0.0.1"));
  EXPECT_EQ(Kravik::appVersion(), "2.0.0.1");
  EXPECT_EQ(Kravik::sdkVersion(), "2.5.2.1-OA");
  EXPECT_FALSE(Kravik::isAppCrashedOnStartUpExceedTheLimit());
  EXPECT_EQ(Kravik::kravikDeviceId(), KRVDevice::currentDevice().deviceIdentifier());
}

TEST(Kravik, ExceptionReportsOfTheWrongKind) {
  // The reporter may be called on another thread, so the list is filled under this lock.
  std::mutex mutex;
  std::vector<KRVCrashUserException> reported;
  // Before the start: nothing.
  Kravik::reportExceptionWithCategory(3, std::string("Early"), std::nullopt, std::nullopt, std::nullopt, false);
  KravikConfig config;
  Kravik::startWithAppId(std::string("e8c27a0f94"), &config);
  // In place of the crash module's store, which the start installed.
  KRVCrashUserExceptionHandler::sharedHandler().setReporter(
      [&](const KRVCrashUserException& e, KRVCrashUserExceptionHandler::Stored stored) {
        std::lock_guard<std::mutex> lock(mutex);
        reported.push_back(e);
        // Answers as a store that has saved the report would.
        stored(true);
      });
  // A call stack that is a dictionary, or a list holding a number: nothing.
  Kravik::reportExceptionWithCategory(3, std::string("Dict"), std::nullopt, Value(Value::Dictionary{}), std::nullopt,
                                      false);
  // A single bad element drops the whole report; the valid "a" does not save it.
  Kravik::reportExceptionWithCategory(3, std::string("Mixed"), std::nullopt, Value(Value::Array{Value("a"), Value(1)}),
                                      std::nullopt, false);
  // No name, extra information that is no dictionary.
  Kravik::reportExceptionWithCategory(4, std::string(""), std::string("why"), Value(Value::Array{Value("frame")}),
                                      Value("not a dictionary"), false);
  // A missing name, to compare with the empty one above, this time with extra information of the
  // right kind.
  Kravik::reportExceptionWithCategory(5, std::nullopt, std::nullopt, std::nullopt,
                                      Value(Value::Dictionary{{"k", Value("v")}}), false);
  Kravik::reportException(KRVException{"NSRangeException", std::string("index 3"), std::vector<std::string>{"0 f"},
                                       std::string("{key = value}")});
  Kravik::reportError(KRVError{"com.brinmoor.test", 7, "it broke", std::string("{file = a}")});
  // Reports are handled asynchronously; without this wait the list could still be incomplete when
  // it is read below without the lock.
  KRVSDKManager::sharedManager()->waitForReports();
  // The reporter refers to the local mutex and list, so it has to go before they do. It is removed
  // ahead of the ASSERT, which may leave the test early.
  KRVCrashUserExceptionHandler::sharedHandler().setReporter(nullptr);

  // Six calls were made with this reporter in place and two were dropped for their call stacks.
  // The remaining four are in call order; the ASSERT guards the indexing that follows.
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_EQ(reported[0].name, "CustomException");
  EXPECT_EQ(reported[0].category, 4u);
  EXPECT_EQ(reported[0].callStack(), "frame");
  // Extra information of the wrong kind is dropped on its own and the report is kept, whereas a
  // wrong call stack costs the whole report.
  EXPECT_EQ(reported[0].extraInfo, (std::map<std::string, std::string>{}));
  EXPECT_EQ(reported[1].name, "CustomException");
  EXPECT_EQ(reported[1].extraInfo, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(reported[2].name, "NSRangeException");
  EXPECT_EQ(reported[2].callStack(), "0 f");
  // The user info text is stored whole under a single key; its "key = value" is not split up.
  EXPECT_EQ(reported[2].extraInfo, (std::map<std::string, std::string>{{"NSExceptionUserInfo", "{key = value}"}}));
  // The name is put together from the error's domain and its code, 7. The call passes no category;
  // 3 is what an error gets.
  EXPECT_EQ(reported[3].name, "NSError(com.brinmoor.test:7)");
  EXPECT_EQ(reported[3].category, 3u);
  EXPECT_EQ(reported[3].reason, "it broke");
  EXPECT_EQ(reported[3].extraInfo, (std::map<std::string, std::string>{{"NSErrorUserInfo", "{file = a}"}}));
}

TEST(Kravik, ComponentInformationGetsOneEmptyEntryPerProcess) {
  // What an earlier process (or another component) stored stays.
  ASSERT_TRUE(KRVStandardUserDefaults()->SetObject(
      kKravikSDKInfosKey, Value(Value::Dictionary{{"com.brinmoor.cirra", Value("1.4.0")}})));
  Kravik::setComponentIdentifier("com.brinmoor.crbase", "2.0");
  // The identifier and version passed in do not appear: the call adds one entry with an empty key
  // and an empty text beside what was stored.
  const Value::Dictionary expected = {{"", Value("")}, {"com.brinmoor.cirra", Value("1.4.0")}};
  EXPECT_EQ(KRVStandardUserDefaults()->DictionaryForKey(kKravikSDKInfosKey), expected);
  // Each entry is printed as [key,value] and a space, the last one too, so the empty entry shows
  // as "[,] ".
  EXPECT_EQ(KRVStoredComponentInfos(), "[,] [com.brinmoor.cirra,1.4.0] ");
  // Only the first call of the process adds it: a later one changes nothing.
  ASSERT_TRUE(KRVStandardUserDefaults()->SetObject(kKravikSDKInfosKey, Value(Value::Dictionary{})));
  Kravik::setComponentIdentifier("com.brinmoor.cirra", "1.5.0");
  EXPECT_EQ(KRVStandardUserDefaults()->DictionaryForKey(kKravikSDKInfosKey), Value::Dictionary{});
}

}  // namespace
}  // namespace kravik
