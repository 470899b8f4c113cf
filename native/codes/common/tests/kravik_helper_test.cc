// The client's glue to the reporter: Init starts the reporter with the
// client's id and version and logs it, the user id reaches the reporter,
// and every exception report reaches the start-up function, with fixed
// texts when the report has no exception.
#include "kravik_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kravik/kravik.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_sdk_manager.h"
#include "kravik_processor.h"
#include "test_support/log_capture.h"

namespace {

std::vector<std::pair<std::string, std::string>> g_reports;

void Record(const char* name, const char* reason) { g_reports.emplace_back(name, reason); }

TEST(KravikHelperTest, InitStartsTheReporterAndExceptionReportsReachTheStartUpFunction) {
  test_support::LogCapture log;
  common::KravikHelper& helper = common::KravikHelper::GetInstance();
  // Before Init there is no function to call: the report is only logged.
  helper.OnExceptionCallback("early", "before start-up");
  EXPECT_TRUE(g_reports.empty());

  helper.Init(nullptr, &Record);
  EXPECT_TRUE(kravik::KRVSDKManager::sharedManager()->isStarted());
  EXPECT_EQ(kravik::KRVDataManager::sharedManager().fetchStringForKey("com.brinmoor.kravik.appid"), "e8c27a0f94");
  EXPECT_EQ(kravik::Kravik::appVersion(), "0.0.0.0");

  helper.UpdateUserId(nullptr);
  EXPECT_EQ(kravik::Kravik::kravikUserIdentifier(), "");
  helper.UpdateUserId("12345");
  EXPECT_EQ(kravik::Kravik::kravikUserIdentifier(), "12345");

  helper.OnExceptionCallback("NSRangeException", "index 3 beyond bounds");
  // The reporter's delegate: without an exception, the fixed texts.
  EXPECT_EQ(common::KravikProcessor::sharedInstance().attachmentForException(nullptr), std::nullopt);
  kravik::KRVException exception{"NSInvalidArgumentException", std::nullopt, std::nullopt, std::nullopt};
  common::KravikProcessor::sharedInstance().attachmentForException(&exception);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"NSRangeException", "index 3 beyond bounds"},
      {"Unkonw exception", "Unknow reason"},
      {"NSInvalidArgumentException", ""},
  };
  EXPECT_EQ(g_reports, expected);

  ASSERT_TRUE(log.Sync());
  EXPECT_EQ(log.LinesWith("[Init][KravikHelper]Init, appVersion:null").size(), 1u);
  // The test program is no bundle: no identifier to log.
  EXPECT_EQ(log.LinesWith("[ERROR] [kravik_processor.cc(").size(), 1u);
  EXPECT_TRUE(log.Contains("[startMonitor][KravikHelper]startMonitor, failed to get bundleid"));
  EXPECT_EQ(log.LinesWith("UpdateUserId, userId:").size(), 1u);
  EXPECT_TRUE(log.Contains("[UpdateUserId][KravikHelper]UpdateUserId, userId:12345"));
  EXPECT_TRUE(log.Contains("[ERROR] [kravik_helper.cc("));
  EXPECT_TRUE(log.Contains(
      "[OnExceptionCallback][KravikHelper]OnExceptionCallback, exception_name:Unkonw exception, "
      "exception_reason:Unknow reason"));
}

TEST(KravikHelperTest, TheReporterIsConfiguredLikeTheDefaultsButForDelegateAndFreezeMonitor) {
  kravik::KravikConfig config = common::KravikProcessor::sharedInstance().monitorConfig();
  EXPECT_EQ(config.delegate, &common::KravikProcessor::sharedInstance());
  EXPECT_TRUE(config.blockMonitorEnable);
  config.delegate = nullptr;
  config.blockMonitorEnable = false;
  kravik::KRVSDKConfig made = kravik::KRVSDKConfig::fromConfig(config);
  kravik::KRVSDKConfig defaults = kravik::KRVSDKConfig::fromConfig(kravik::KravikConfig());
  EXPECT_FALSE(made.debugMode);
  EXPECT_EQ(made.monitorTimeout, defaults.monitorTimeout);
  EXPECT_EQ(made.viewControllerTrackingEnable, defaults.viewControllerTrackingEnable);
  EXPECT_EQ(made.consolelogEnable, defaults.consolelogEnable);
  EXPECT_EQ(made.unexpectedTerminatingDetectionEnable, defaults.unexpectedTerminatingDetectionEnable);
  EXPECT_EQ(made.symbolicateInProcessEnable, defaults.symbolicateInProcessEnable);
  EXPECT_EQ(made.customizedLogLevelReport, defaults.customizedLogLevelReport);
  EXPECT_EQ(made.crashAbortTimeout, defaults.crashAbortTimeout);
  EXPECT_FALSE(made.channel || made.version || made.deviceIdentifier || made.crashServerUrl);
}

}  // namespace
