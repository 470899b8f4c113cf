// The freeze monitor in a real Qt program on a private X display: clicks
// through xdotool on buttons whose handlers block the main thread, the
// freeze reports the program keeps, and the next start sending them to the
// report service's stand-in as command 631.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "kravik/krv_common_upload_logic.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_sdk_manager.h"
#include "test_support/child_process.h"
#include "test_support/report_service_standin.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"

namespace kravik {
namespace {

using test_support::XDisplay;

// The probe program on the display, its window found and its output read.
class Probe {
 public:
  Probe(const XDisplay& x, const test_support::TempDir& dir, const std::vector<std::string>& args)
      : x_(x), out_(dir.File("probe-" + std::to_string(++runs_) + ".out")) {
    std::vector<std::string> argv{FREEZE_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<test_support::ChildProcess>(argv, out_, out_ + ".err");
    started_ = WaitForLine("started");
    if (started_) window_ = x_.WaitForWindow("freeze-probe");
  }
  ~Probe() {
    process_->Kill(SIGKILL);
    process_->Wait(std::chrono::seconds(30));
  }
  bool started() const { return started_ && !window_.empty(); }
  std::string errors() const { return test_support::ReadFile(out_ + ".err"); }

  // Clicks the area that blocks for `ms` and waits until its handler returned.
  bool ClickAndWait(int ms) {
    Click(ms);
    return WaitForLine("done " + std::to_string(ms));
  }
  // Clicks the area the probe holds (--hold), which blocks until Release.
  void Click(int ms) {
    const int x = ms == 300 ? 50 : ms == 500 ? 150 : 250;
    // The pointer moves in one pass of the program's loop, the press comes in a later one.
    x_.Xdotool({"mousemove", "--window", window_, std::to_string(x), "50"});
    x_.Xdotool({"click", "1"});
  }
  // Lets the held handler go and waits until it returned.
  bool Release(int ms) {
    process_->Kill(SIGUSR1);
    return WaitForLine("done " + std::to_string(ms));
  }

 private:
  bool WaitForLine(const std::string& line) {
    return test_support::AwaitCondition(
        [&] { return test_support::ReadFile(out_).find(line + "\n") != std::string::npos; });
  }

  static inline int runs_ = 0;
  const XDisplay& x_;
  std::string out_;
  std::unique_ptr<test_support::ChildProcess> process_;
  bool started_ = false;
  std::string window_;
};

std::vector<KRVExceptionUpload> StoredFreezes() {
  return KRVStoredCrashPackage(KRVDataManager::sharedManager(), KRVPersistenceBlock).list;
}

bool Names(const std::string& stack, const std::string& function) { return stack.find(function) != std::string::npos; }

// The stored freezes whose main-thread stack names `function`. A slow start
// (a sanitizer's build loading its fonts) is a freeze of its own, so the
// cases count only the reports of their handlers.
size_t StoredNaming(const std::string& function) {
  size_t count = 0;
  for (const KRVExceptionUpload& report : StoredFreezes()) count += Names(report.callStack, function) ? 1 : 0;
  return count;
}

TEST(KRVFreezeMonitorWindowTest, AHandlerBlockedPastTheThresholdIsReportedOnceAndSentAtTheNextStart) {
  XDisplay x;
  test_support::TempDir dir("kravik-freeze");
  test_support::ReportServiceStandin service(REPORT_STANDIN);
  ASSERT_TRUE(service.listening());
  {
    // A configured timeout of 1 s. The monitor looks every 97 ms from the
    // loop's last activity, so its first look past the threshold comes at
    // 1067 ms: the 300 ms handler ends long before it, and the 500 ms area
    // is held until its freeze is stored (the monitor looks at the same
    // stack at every tick meanwhile), however slow the machine. The freezes
    // of this run wait for the next one.
    Probe probe(x, dir, {"--timeout", "1", "--hold", "500", "--pending-ms", "3600000"});
    ASSERT_TRUE(probe.started()) << probe.errors();
    ASSERT_TRUE(probe.ClickAndWait(300));
    probe.Click(500);
    // Jobs are stored in turn: a report of the 300 ms click would be there
    // before the 500 ms one.
    ASSERT_TRUE(test_support::AwaitCondition([] { return StoredNaming("FreezeProbeSleep500") > 0; }))
        << probe.errors();
    ASSERT_TRUE(probe.Release(500));
  }
  EXPECT_EQ(StoredNaming("FreezeProbeSleep500"), 1u);
  EXPECT_EQ(StoredNaming("FreezeProbeSleep300"), 0u);

  Probe next(x, dir, {"--pending-ms", "0"});
  ASSERT_TRUE(next.started()) << next.errors();
  std::optional<Json::Value> request = service.WaitForRequest("631");
  ASSERT_TRUE(request) << next.errors();
  EXPECT_EQ((*request)["problems"].size(), 0u) << request->toStyledString();
  Json::Value report;
  for (const Json::Value& item : (*request)["report"]["list"]) {
    if (Names(item["callStack"].asString(), "FreezeProbeSleep500")) report = item;
  }
  ASSERT_TRUE(report.isObject()) << request->toStyledString();
  EXPECT_EQ(report["type"], "103");
  EXPECT_EQ(report["expName"], "NotSmoothFrameException");
  EXPECT_EQ(report["expMessage"], "There are some notsmooth frames in the main thread");
  EXPECT_EQ(report["expAddr"], "0");
  EXPECT_EQ(report["crashThread"], "0");
  EXPECT_TRUE(report["allStacks"].isObject() && !report["allStacks"].empty()) << report.toStyledString();
  EXPECT_FALSE(report.isMember("attaches") && !report["attaches"].empty()) << report.toStyledString();
  ASSERT_TRUE(report["libInfos"].isArray() && !report["libInfos"].empty()) << report.toStyledString();
  for (const Json::Value& lib : report["libInfos"]) {
    EXPECT_EQ(lib["t3"].asString().rfind("0x", 0), 0u) << lib.toStyledString();  // base address as "%p"
  }
  // Sent and accepted: the stored freeze is gone.
  EXPECT_TRUE(test_support::AwaitCondition([] { return StoredNaming("FreezeProbeSleep500") == 0; }));
}

TEST(KRVFreezeMonitorWindowTest, TheStrategysThresholdTakesEffect) {
  // A stored strategy raises the threshold to 2000 ms; the configured
  // timeout of 0 s is out of range and leaves it. The monitor's first look
  // past 2000 ms comes at 2037 ms: long after the 500 ms handler ended,
  // while the 900 ms area is held until its freeze is stored.
  KRVQsvStrategy strategy = KRVSDKManager::defaultStrategy();
  strategy.valueMap = KRVStringMap{{"B1", "1"}, {"B2", "1"}, {"B3", "2000"}};
  KRVDataManager::sharedManager().saveValue(KRVValue(*strategy.archive()), kKRVStrategyStoreKey, true, {});
  KRVDataManager::sharedManager().waitUntilFileQueueIdle();

  XDisplay x;
  test_support::TempDir dir("kravik-freeze");
  test_support::ReportServiceStandin service(REPORT_STANDIN);
  ASSERT_TRUE(service.listening());
  Probe probe(x, dir, {"--timeout", "0", "--hold", "900", "--pending-ms", "3600000"});
  ASSERT_TRUE(probe.started()) << probe.errors();
  ASSERT_TRUE(probe.ClickAndWait(500));
  probe.Click(900);
  ASSERT_TRUE(test_support::AwaitCondition([] { return StoredNaming("FreezeProbeSleep900") > 0; })) << probe.errors();
  ASSERT_TRUE(probe.Release(900));
  EXPECT_EQ(StoredNaming("FreezeProbeSleep900"), 1u);
  EXPECT_EQ(StoredNaming("FreezeProbeSleep500"), 0u);
}

}  // namespace
}  // namespace kravik
