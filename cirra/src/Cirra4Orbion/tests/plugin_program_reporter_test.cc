// The plug-in program's crash reporter: started with the program's id on
// the report service the deployment settings name (the report-service
// stand-in here, over TLS with its own CA), the start-up request the
// service decodes, its start counted in the program's own user defaults
// (back at 0 after an orderly end, and on the main thread once the program
// has lived five seconds), and the default strategy stored for that
// service; switched off by the deployment, nothing of it.

#include <signal.h>
#include <sys/stat.h>

#include "kravik/quor_structs.h"
#include "plugin_program_fixture.h"
#include "test_support/report_service_standin.h"
#include "test_support/waiters.h"
#include "user_defaults.h"

namespace cirra4orbion_test {
namespace {

constexpr char kCrashCountKey[] = "com.brinmoor.kravik.exitedonstartUplimitkey";

std::optional<int64_t> IntegerIn(orbion_platform::UserDefaults& defaults, const std::string& key) {
  std::optional<orbion_platform::plist::Value> value = defaults.ObjectForKey(key);
  if (!value || !value->AsInteger()) return std::nullopt;
  return *value->AsInteger();
}

TEST_F(PluginProgramTest, StartsTheCrashReporterWithItsIdOnTheDeployedReportService) {
  test_support::ReportServiceStandin service(REPORT_STANDIN);
  ASSERT_TRUE(service.listening()) << service.process().StandardError();
  Start();
  const std::string kStartLine = "init crash reporter: kravik appid:a09f52b781, version:";
  ASSERT_TRUE(test_support::AwaitCondition([&] { return CountInLog(kStartLine) == 1; })) << Log();
  const std::string log = Log();
  const size_t at = log.find(kStartLine) + kStartLine.size();
  const std::string version = log.substr(at, log.find_first_of("\r\n", at) - at);
  EXPECT_FALSE(version.empty());
  // The reporter's own start (it names no crash server of its own).
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    return test_support::ReadFile(dir_.File("program.err")).find("[Kravik][Error] setCrashRequestURL can't be nil") !=
           std::string::npos;
  }));

  // Its start-up request: the cold start's summary, read by the service
  // with the program's id, bundle, version (the one it started the reporter
  // with) and device facts.
  std::optional<Json::Value> start = service.WaitForRequest("641");
  ASSERT_TRUE(start) << service.process().StandardError();
  test_support::ExpectColdStartRequest(*start, {"a09f52b781", kTestBundleId, version, "Cirra4Orbion"});

  // The program's own user defaults count the start. Ended early but in
  // order (the client went), it tells the reporter it terminates: no crash
  // on start-up, the count is back at 0.
  auto own = orbion_platform::UserDefaults::Open(kTestBundleId);
  ASSERT_TRUE(own);
  EXPECT_EQ(IntegerIn(*own, kCrashCountKey), 1);
  client_.Close();
  ASSERT_TRUE(ExitsWithZero());
  EXPECT_EQ(IntegerIn(*own, kCrashCountKey), 0);

  // A program that lives five seconds has the count reset by the reporter
  // through the program's main thread.
  Start();
  EXPECT_TRUE(test_support::AwaitCondition([&] { return IntegerIn(*own, kCrashCountKey) == 1; }));
  EXPECT_TRUE(test_support::AwaitCondition([&] { return IntegerIn(*own, kCrashCountKey) == 0; }));

  // The default strategy, read back as the reporter reads it: switched on,
  // on the service root of the deployment setting.
  auto store = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
  std::optional<orbion_platform::plist::Value> stored = store->ObjectForKey("com.brinmoor.kravik.strategy");
  ASSERT_TRUE(stored && stored->AsData());
  kravik::KRVQsvStrategy strategy;
  ASSERT_TRUE(strategy.unarchive(kravik::KRVData(stored->AsData()->begin(), stored->AsData()->end())));
  const std::string host = service.root().substr(service.root().find("://") + 3);
  EXPECT_TRUE(strategy.enable);
  EXPECT_EQ(strategy.url, "http://" + host + "/analytics/qsvsync");
  EXPECT_EQ(strategy.httpsUrl, "https://" + host + "/analytics/qsvsync");

  program_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(PluginProgramTest, SwitchedOffByTheDeploymentTheReporterLeavesNoTrace) {
  setenv("ORBION_CRASH_REPORTER", "off", 1);
  Start();
  unsetenv("ORBION_CRASH_REPORTER");
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    return test_support::ReadFile(dir_.File("program.err"))
               .find("[Kravik][Info] the reporter is switched off (ORBION_CRASH_REPORTER=off)") != std::string::npos;
  }));
  client_.Close();
  ASSERT_TRUE(ExitsWithZero());
  const std::string home = std::getenv("HOME");
  struct stat st {};
  EXPECT_NE(::stat((home + "/Library/Application Support/com.brinmoor.kravik").c_str(), &st), 0);
  EXPECT_NE(::stat((home + "/Library/Preferences/" + kTestBundleId + ".plist").c_str(), &st), 0);
  EXPECT_NE(::stat((home + "/Library/Preferences/com.brinmoor.kravik.keyValueStorage.plist").c_str(), &st), 0);
}

}  // namespace
}  // namespace cirra4orbion_test
