// Session analytics against the report-service stand-in over HTTPS: a
// program's cold start arrives as command 641 with its summary and the
// device and program facts; two programs (two bundle ids) started in turn
// each keep their own pending summaries, and a new version of one drops
// only its own; a pending package of 60 goes out as the newest 50 plus the
// new summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "kravik/krv_analytics_manager.h"
#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_config.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_logic_manager.h"
#include "standin.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

std::vector<Json::Value> Requests(const std::string& out) {
  std::vector<Json::Value> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Json::Value line;
    if (Json::Reader().parse(text, line) && line["event"] == "request") lines.push_back(line);
  }
  return lines;
}

// Sets an environment variable for the life of the object, so that a child started meanwhile
// inherits it. The destructor removes the variable and does not bring back an earlier value. The
// name is kept as a pointer and must outlive the object, as the literals used here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

class AnalyticsServiceTest : public ::testing::Test {
 protected:
  AnalyticsServiceTest() : standin_(Options(), out_) {}

  static report_standin::StandinOptions Options() {
    report_standin::StandinOptions options;
    options.tls = true;
    return options;
  }

  // Runs `program analytics-start <version>` to its end; true when it
  // handled its start's summary and exited 0.
  bool RunStart(const std::string& program, const std::string& version) {
    ScopedEnv root("ORBION_CRASH_URL", standin_.BaseUrl());
    ScopedEnv ca("ORBION_CA_FILE", standin_.CaFile());
    test_support::ChildProcess peer({program, "analytics-start", version}, dir_.File("out"), dir_.File("err"));
    int status = peer.Wait(std::chrono::seconds(120));
    std::string out = test_support::ReadFile(dir_.File("out"));
    // A zero exit alone is not enough: the peer must also have printed exactly this one line. On
    // failure both of its output streams are shown.
    EXPECT_TRUE(test_support::ExitedWith(status, 0) && out == "recorded\n")
        << out << test_support::ReadFile(dir_.File("err"));
    // The expectation above records a failure but does not stop the test, so the outcome is
    // returned as well for callers to assert on.
    return test_support::ExitedWith(status, 0) && out == "recorded\n";
  }

  // A copy of the test peer in a bundle of its own.
  std::string MakeBundle(const std::string& name, const std::string& id, const std::string& version) {
    namespace fs = std::filesystem;
    const fs::path contents = fs::path(dir_.path()) / (name + ".app") / "Contents";
    fs::create_directories(contents / "MacOS");
    const fs::path program = contents / "MacOS" / "kravik_test_peer";
    // Copied once per bundle name; a second call for the same name only rewrites its Info.plist.
    if (!fs::exists(program)) fs::copy_file(KRAVIK_TEST_PEER, program);
    SetBundleVersion(name, id, version);
    return program.string();
  }

  // Replaces the whole Info.plist and leaves the program alone, so the same path can be started
  // again as a newer version. The method returns void because ASSERT_TRUE needs that, and a failed
  // write leaves only this method, not the test.
  void SetBundleVersion(const std::string& name, const std::string& id, const std::string& version) {
    const std::string info = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)") + id + R"(</string>
<key>CFBundleShortVersionString</key><string>)" + version + R"(</string>
<key>CFBundleVersion</key><string>1</string>
</dict></plist>
)";
    ASSERT_TRUE(test_support::WriteFile(dir_.path() + "/" + name + ".app/Contents/Info.plist", info));
  }

  // The start times of a program's pending summaries, oldest first.
  static std::vector<int64_t> PendingOf(const std::string& bundleId) {
    KRVDataManager& store = KRVDataManager::sharedManager();
    // The summaries are written by child processes, so values this process has cached could be out
    // of date.
    store.clearKeyValueCache();
    // The key is built from the given bundle identifier rather than this process's own, which lets
    // the test look into another program's package. A missing package or list gives an empty
    // result.
    std::optional<KRVUserInfoPackage> package = store.fetchObjWithKey<KRVUserInfoPackage>(
        bundleId + "/" + kKRVUserInfoFileKey, KRVPersistenceAnalytics);
    std::vector<int64_t> times;
    if (package && package->list) {
      for (const KRVSummaryInfo& s : *package->list) times.push_back(s.startTime);
    }
    return times;
  }

  std::ostringstream out_;
  report_standin::Standin standin_;
  test_support::TempDir dir_{"kravik-analytics"};
};

TEST_F(AnalyticsServiceTest, AColdStartArrivesAsCommand641WithItsSummaryAndTheFacts) {
  ASSERT_TRUE(RunStart(KRAVIK_TEST_PEER, "3.4.5.678"));
  // Stopped first, so that the log is complete before it is read.
  standin_.Stop();
  std::vector<Json::Value> requests = Requests(out_.str());
  ASSERT_EQ(requests.size(), 1u) << out_.str();
  const Json::Value& line = requests[0];
  EXPECT_EQ(line["problems"].size(), 0u) << line.toStyledString();
  EXPECT_EQ(line["headers"]["cmd"], "641");
  EXPECT_EQ(line["package"]["prodId"], "5d1e0c7a33");
  EXPECT_EQ(line["package"]["version"], "3.4.5.678");
  // The child runs on the same machine, so the device values worked out in this process must match
  // the ones it sent.
  EXPECT_EQ(line["package"]["deviceId"], KRVDevice::currentDevice().deviceIdentifier());

  const Json::Value& report = line["report"];
  EXPECT_EQ(report["type"], 1) << report.toStyledString();
  EXPECT_EQ(report["proceName"], "kravik_test_peer");
  EXPECT_EQ(report["deviceId"], KRVDevice::currentDevice().deviceIdentifier());
  ASSERT_EQ(report["list"].size(), 1u) << report.toStyledString();
  const Json::Value& summary = report["list"][0];
  EXPECT_EQ(summary["startType"], 1);
  EXPECT_EQ(summary["coldStart"], 1);
  EXPECT_EQ(summary["userId"], "Unknown");
  EXPECT_EQ(summary["proceName"], "kravik_test_peer");
  EXPECT_EQ(summary["sessionId"].asString(), std::to_string(summary["startTime"].asInt64()));
  // A lower bound that only a time in milliseconds passes; one in seconds would be about a
  // thousand times too small.
  EXPECT_GT(summary["startTime"].asInt64(), 1600000000000);
  // A cold start has no closed period before it in this run, so there is no last-period map to
  // carry.
  EXPECT_TRUE(summary["valueMap"].empty()) << summary.toStyledString();

  const Json::Value& facts = report["valueMap"];
  std::vector<std::string> names = facts.getMemberNames();
  // Compared as a set: the order of the names does not matter, but a missing or an additional fact
  // fails the test.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"A1", "A13", "A2", "A23", "A24", "A5", "C04_SDK_INFO", "F01", "productIdentify"}));
  EXPECT_EQ(facts["A23"], "3.4.5.678");
  EXPECT_EQ(facts["A5"], KRVDevice::currentDevice().cpuArch());
  EXPECT_EQ(facts["A24"], KRVDevice::currentDevice().fullSystemVersion());
  EXPECT_EQ(facts["A1"], KRVDevice::totalMemeory());
  EXPECT_EQ(facts["A13"], "false");
  EXPECT_EQ(facts["F01"], "1");
}

TEST_F(AnalyticsServiceTest, TwoProgramsStartedInTurnKeepTheirOwnPendingSummaries) {
  // The service refuses everything: each start's summary stays pending.
  Json::Value refuse;
  refuse["status"] = 500;
  std::string error;
  ASSERT_TRUE(standin_.SetScript(refuse, &error)) << error;
  const std::string a = MakeBundle("Alpha", "com.brinmoor.kravik.test.alpha", "1.0");
  const std::string b = MakeBundle("Beta", "com.brinmoor.kravik.test.beta", "2.0");
  // The programs alternate, so each second start finds the other program's package written in
  // between. Sharing one pending package would show up as counts above two.
  for (const std::string& program : {a, b, a, b}) ASSERT_TRUE(RunStart(program, ""));

  EXPECT_EQ(PendingOf("com.brinmoor.kravik.test.alpha").size(), 2u);
  std::vector<int64_t> beta = PendingOf("com.brinmoor.kravik.test.beta");
  EXPECT_EQ(beta.size(), 2u);

  // A new version of one program drops its own unsent summaries only.
  SetBundleVersion("Alpha", "com.brinmoor.kravik.test.alpha", "1.1");
  ASSERT_TRUE(RunStart(a, ""));
  // Alpha's two old summaries are gone, and the one left is from the start just made, which was
  // refused like the others.
  EXPECT_EQ(PendingOf("com.brinmoor.kravik.test.alpha").size(), 1u);
  // Compares the start times and not just their number, so replaced entries would be noticed too.
  EXPECT_EQ(PendingOf("com.brinmoor.kravik.test.beta"), beta);

  // Each request carried one program's summaries, under that program's version.
  standin_.Stop();
  std::vector<Json::Value> requests = Requests(out_.str());
  ASSERT_EQ(requests.size(), 5u) << out_.str();
  // The reported version joins the short version and the bundle version: 1.0 and 1 become 1.0.1.
  const char* versions[] = {"1.0.1", "2.0.1", "1.0.1", "2.0.1", "1.1.1"};
  // Each refused start leaves its summary for the next one, so the second start of a program sends
  // 1 + 1 = 2. Alpha's new version begins again at 1.
  const unsigned counts[] = {1, 1, 2, 2, 1};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i]["problems"].size(), 0u) << requests[i].toStyledString();
    EXPECT_EQ(requests[i]["headers"]["appVer"], versions[i]);
    EXPECT_EQ(requests[i]["report"]["valueMap"]["A23"], versions[i]);
    EXPECT_EQ(requests[i]["report"]["list"].size(), counts[i]);
  }
}

TEST_F(AnalyticsServiceTest, SixtyPendingSummariesGoOutAsTheNewestFiftyAndTheNewOne) {
  // The job runs in this process and not in a child, so the address and the transport are set
  // directly instead of through the environment.
  KRVConstants::setServiceRoot(standin_.BaseUrl());
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(standin_.CaFile()));
  KRVDataManager& store = KRVDataManager::sharedManager();
  store.saveValue(KRVValue("e8c27a0f94"), "com.brinmoor.kravik.appid");  // as a start leaves it
  KRVUserInfoPackage stored;
  stored.type = 2;
  stored.list = std::vector<KRVSummaryInfo>();
  for (int64_t i = 60; i >= 1; --i) {  // newest first: the job sorts them
    KRVSummaryInfo s;
    s.startTime = 1700000000000 + i;
    s.startType = 2;
    s.coldStart = false;
    stored.list->push_back(s);
  }
  test_support::Gate written;
  // The callback receives the name of the stored file, and the package can be found only once that
  // name is saved under the pending key. The gate opens on failure too, so the wait below ends
  // either way.
  store.persistObj(stored, KRVPersistenceAnalytics, KRVAnalyticsPendingFileName(), false,
                   [&](const std::string& name, bool ok) {
                     if (ok) store.persistValue(KRVValue(name), KRVAnalyticsPendingKey());
                     written.Open();
                   });
  ASSERT_TRUE(written.Wait());

  KRVSummaryInfo fresh;
  fresh.startTime = 1700000000000 + 100;
  fresh.startType = 1;
  auto job = std::make_shared<KRVAnalyticsLogic>(fresh);
  ASSERT_TRUE(KRVLogicManager::sharedManager().addLogic(job));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return job->isFinished(); }));
  // The message after the macro is evaluated only when the expectation fails, so the missing error
  // is not dereferenced on success.
  EXPECT_FALSE(job->error()) << job->error()->description;
  standin_.Stop();

  std::vector<Json::Value> requests = Requests(out_.str());
  ASSERT_EQ(requests.size(), 1u) << out_.str();
  const Json::Value& list = requests[0]["report"]["list"];
  ASSERT_EQ(list.size(), 51u);
  // Of the offsets 1 to 60 the newest fifty are 11 to 60, so entry 0 has offset 11 and entry 49
  // has 60. The new summary is not counted in the fifty and follows as entry 50.
  for (Json::ArrayIndex i = 0; i < 50; ++i) EXPECT_EQ(list[i]["startTime"].asInt64(), 1700000000000 + 11 + i);
  EXPECT_EQ(list[50]["startTime"].asInt64(), 1700000000000 + 100);
  // The stored package had type 2; the report that takes over its summaries goes out with type 1.
  EXPECT_EQ(requests[0]["report"]["type"], 1);
  // Accepted: nothing stays pending (the stored package holds bytes of
  // 0x80 and above, which the sent file's comparison must take as they are).
  EXPECT_FALSE(store.fetchDataWithKey(KRVAnalyticsPendingKey(), KRVPersistenceAnalytics));
}

}  // namespace
}  // namespace kravik
