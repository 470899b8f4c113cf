// The started reporter and its service, played by the report-service
// stand-in over HTTPS: a host program's start report decoded by the
// stand-in with the program's id, version and device facts; a strategy from
// the service (gzip, then DES) switching a module in this process and in
// force at the next start of another.
#include <gtest/gtest.h>

#include <sstream>

#include "kravik/kravik.h"
#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_sdk_manager.h"
#include "kravik/krv_sdk_rules.h"
#include "standin.h"
#include "standin_lines.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

using kravik_test::Requests;
using kravik_test::ScopedEnv;

TEST(KRVSDKService, AHostProgramsStartReportCarriesItsIdVersionAndDevice) {
  std::ostringstream out;
  report_standin::StandinOptions options;
  options.tls = true;
  report_standin::Standin standin(options, out);
  ScopedEnv root("ORBION_CRASH_URL", standin.BaseUrl());
  ScopedEnv ca("ORBION_CA_FILE", standin.CaFile());
  test_support::TempDir dir("kravik-start-report");
  test_support::ChildProcess peer({KRAVIK_TEST_PEER, "start-report"}, dir.File("out"), dir.File("err"));
  int status = peer.Wait(std::chrono::seconds(120));
  ASSERT_NE(status, -1) << test_support::ReadFile(dir.File("err"));
  EXPECT_EQ(test_support::ReadFile(dir.File("out")), "uploaded 1\n") << test_support::ReadFile(dir.File("err"));
  standin.Stop();

  std::vector<Json::Value> requests = Requests(out.str());
  // An ASSERT, because requests[0] below would read past the end of an empty vector. The exact
  // count also catches a report sent twice.
  ASSERT_EQ(requests.size(), 1u) << out.str();
  const Json::Value& line = requests[0];
  EXPECT_EQ(line["problems"].size(), 0u) << line.toStyledString();
  EXPECT_EQ(line["headers"]["prodId"], "5d1e0c7a33");
  EXPECT_EQ(line["headers"]["appVer"], "3.4.5.678");
  EXPECT_EQ(line["headers"]["cmd"], "641");
  const Json::Value& package = line["package"];
  EXPECT_EQ(package["prodId"], "5d1e0c7a33");
  EXPECT_EQ(package["version"], "3.4.5.678");
  // The peer runs on the same machine as the test, so the device facts are computed here and
  // compared, not written down as constants that would hold on one machine only.
  EXPECT_EQ(package["deviceId"], KRVDevice::currentDevice().deviceIdentifier());
  EXPECT_EQ(package["model"], KRVDevice::currentDevice().hardwareModel());
  EXPECT_EQ(package["osVer"], KRVDevice::currentDevice().fullSystemVersion());
  EXPECT_EQ(package["sdkVer"], "2.5.2.1");
  // The architecture is searched for in the whole report text, so the check does not depend on
  // which field carries it.
  EXPECT_NE(line["report"].toStyledString().find(KRVDevice::currentDevice().cpuArch()), std::string::npos)
      << line.toStyledString();
}

class ServiceRootAnalyticsUpload : public KRVCommonUploadLogic {
 public:
  std::string persistFileKey() const override { return "com.brinmoor.kravik.userinfo"; }
  int64_t persistType() const override { return KRVPersistenceAnalytics; }
  std::string quorCMDString() const override { return "641"; }
};

// Counts how often the reporter switches it on and off. Both switches report success to the
// caller.
class CrashStandIn final : public KRVAbstractModule {
 public:
  static CrashStandIn& shared() {
    // Allocated once and not deleted, so the module is still there for reporter threads that run
    // while the process exits.
    static auto* module = new CrashStandIn;
    return *module;
  }
  // Hands out the same object as shared(), so the counters the test reads belong to the module the
  // reporter drives.
  static KRVAbstractModule* factory() { return &shared(); }
  std::string moduleName() const override { return kKRVCrashModule; }
  bool enableModule() override { return ++enables, true; }
  bool disableModule() override { return ++disables, true; }
  // Atomic, since the reporter may switch the module from another thread while the test reads the
  // counts.
  std::atomic<int> enables{0}, disables{0};
};

// Keeps the session analytics' start report out of a test that counts the
// service's answers.
class QuietAnalytics final : public KRVAbstractModule {
 public:
  static KRVAbstractModule* factory() {
    static auto* module = new QuietAnalytics;
    return module;
  }
  std::string moduleName() const override { return kKRVAnalyticsModule; }
  bool enableModule() override { return true; }
  bool disableModule() override { return true; }
};

TEST(KRVSDKService, AStrategyFromTheServiceIsAppliedAndSurvivesARestart) {
  std::ostringstream out;
  report_standin::StandinOptions options;
  options.tls = true;
  report_standin::Standin standin(options, out);
  KRVConstants::setServiceRoot(standin.BaseUrl());
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(standin.CaFile()));
  KRVModule::registerFactory(kKRVCrashModule, &CrashStandIn::factory);
  KRVModule::registerFactory(kKRVAnalyticsModule, &QuietAnalytics::factory);
  KravikConfig config;
  Kravik::startWithAppId(std::string("e8c27a0f94"), &config);
  std::shared_ptr<KRVSDKManager> manager = KRVSDKManager::sharedManager();
  ASSERT_TRUE(manager->isStarted());
  // This is the state the strategy has to change: the module was enabled exactly once by the
  // start, before any answer from the service.
  EXPECT_EQ(CrashStandIn::shared().enables, 1);

  const std::string url = "http://198.51.100.20/analytics/qsvsync";
  Json::Value reply;
  ASSERT_TRUE(Json::Reader().parse(R"({"strategy": {"enable": false, "url": ")" + url +
                                       R"(", "strategylastUpdateTime": 7}, "strategy_form": "des"})",
                                   reply));
  std::string error;
  ASSERT_TRUE(standin.SetScript(reply, &error)) << error;
  auto job = std::make_shared<ServiceRootAnalyticsUpload>();
  auto report = std::make_shared<KRVUserInfoPackage>();
  report->proceName = "kravik_upload_test";
  report->list = std::vector<KRVSummaryInfo>(1);  // an empty package is never sent
  job->setModel(report);
  ASSERT_TRUE(KRVLogicManager::sharedManager().addLogic(job));
  // The end of the job is not taken as proof that the strategy is in force. The url is awaited
  // separately below, and the other fields are read only once it has changed.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return job->isFinished(); }));
  EXPECT_FALSE(job->error()) << job->error()->description;

  // Applied in this process: the new strategy is in force and the crash
  // module is switched off.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return manager->strategy()->url == url; }));
  EXPECT_FALSE(manager->strategy()->enable);
  EXPECT_EQ(manager->strategy()->strategylastUpdateTime, 7);
  EXPECT_EQ(CrashStandIn::shared().disables, 1);

  // The next start of a program finds it.
  test_support::TempDir dir("kravik-restart");
  test_support::ChildProcess peer({KRAVIK_TEST_PEER, "sdk-start", "hold"}, dir.File("out"));
  // A held peer does not exit, so the test waits for its output and not for its end. Waiting for
  // the line break keeps it from comparing a half-written line.
  ASSERT_TRUE(test_support::AwaitCondition(
      [&] { return test_support::ReadFile(dir.File("out")).find('\n') != std::string::npos; }));
  // After "started" come the start-up crash limit flag and the strategy's url: the limit was not
  // reached, and the url is the one served to this process, not to the peer.
  EXPECT_EQ(test_support::ReadFile(dir.File("out")), "started 0 " + url + " 0\n");
  standin.Stop();
}

}  // namespace
}  // namespace kravik
