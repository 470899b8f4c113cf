// The plug-in program's crash reporter: started with the program's id on
// the report service the deployment settings name (the report-service
// stand-in here), its start counted in the program's own user defaults and
// reset on the main thread once the program has lived five seconds, and
// the default strategy stored for that service.

#include <signal.h>

#include <cstring>
#include <sstream>

#include "kravik/quor_structs.h"
#include "plugin_program_fixture.h"
#include "standin.h"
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
  std::ostringstream decoded;
  report_standin::Standin service({}, decoded);
  setenv("ORBION_CRASH_URL", service.BaseUrl().c_str(), 1);
  Start();
  unsetenv("ORBION_CRASH_URL");
  EXPECT_TRUE(test_support::AwaitCondition([&] { return CountInLog("init crash reporter: kravik appid:a09f52b781") == 1; }))
      << Log();
  // The reporter's own start (it names no crash server of its own).
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    return test_support::ReadFile(dir_.File("program.err")).find("[Kravik][Error] setCrashRequestURL can't be nil") !=
           std::string::npos;
  }));

  // The program's own user defaults count the start; the reset after five
  // seconds comes through the program's main thread.
  auto own = orbion_platform::UserDefaults::Open(kTestBundleId);
  ASSERT_TRUE(own);
  EXPECT_TRUE(test_support::AwaitCondition([&] { return IntegerIn(*own, kCrashCountKey) == 1; }));
  EXPECT_TRUE(test_support::AwaitCondition([&] { return IntegerIn(*own, kCrashCountKey) == 0; }));

  // The default strategy, read back as the reporter reads it: switched on,
  // on the service root of the deployment setting.
  auto store = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
  std::optional<orbion_platform::plist::Value> stored = store->ObjectForKey("com.brinmoor.kravik.strategy");
  ASSERT_TRUE(stored && stored->AsData());
  kravik::KRVQsvStrategy strategy;
  ASSERT_TRUE(strategy.unarchive(kravik::KRVData(stored->AsData()->begin(), stored->AsData()->end())));
  const std::string host = service.BaseUrl().substr(std::strlen("http://"));
  EXPECT_TRUE(strategy.enable);
  EXPECT_EQ(strategy.url, "http://" + host + "/analytics/qsvsync");
  EXPECT_EQ(strategy.httpsUrl, "https://" + host + "/analytics/qsvsync");

  program_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

}  // namespace
}  // namespace cirra4orbion_test
