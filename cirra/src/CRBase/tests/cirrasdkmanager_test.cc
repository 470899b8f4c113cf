// The SDK owner with the SDK stand-in: the init steps, levels and network
// type as the stand-in's journal shows them, a second init, forwarding
// that cannot recurse, and logging threads racing init and uninit.

#include <gtest/gtest.h>
#include <json/json.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "CRLog.h"
#include "CRNetworkCheck.h"
#include "CirraSdkManager.h"
#include "plist_io.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using orbion_platform::plist::Value;

struct InitCounter : CGInitResultListener {
  test_support::Counter done;
  void onInitSuccess() override { done.Increment(); }
  void onInitError(int32_t, int32_t, int32_t) override { done.Increment(); }
};

std::vector<Json::Value> ReadJournal(const std::string& path) {
  std::vector<Json::Value> lines;
  std::ifstream in(path);
  Json::CharReaderBuilder builder;
  for (std::string line; std::getline(in, line);) {
    Json::Value v;
    std::istringstream s(line);
    std::string errors;
    if (Json::parseFromStream(builder, s, &v, &errors)) lines.push_back(v);
  }
  return lines;
}

// The journal's calls, reportLog lines only for texts starting "test:".
std::vector<std::string> Calls(const std::string& path) {
  std::vector<std::string> calls;
  for (const auto& line : ReadJournal(path)) {
    if (!line.isMember("call")) continue;
    std::string call = line["call"].asString();
    if (call == "reportLog") {
      std::string content = line["content"].asString();
      if (content.rfind("test:", 0) != 0) continue;
      call += " " + std::to_string(line["level"].asInt()) + " " + content;
    } else if (call == "initWithListener") {
      call += " " + std::to_string(line["envType"].asInt()) + " " + line["userId"].asString() + " " +
              line["openId"].asString();
    } else if (call == "setNetworkInterfaceType") {
      call += " " + std::to_string(line["type"].asInt());
    } else if (call == "enableBuiltinGamepadManager") {
      call += line["enable"].asBool() ? " true" : " false";
    }
    calls.push_back(call);
  }
  return calls;
}

class CirraSdkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CIRRASDK_JOURNAL", journal_.c_str(), 1);
    unsetenv("CIRRASDK_SCENARIO");
    CRLog::sharedInstance().setMinimumLogLevel(0);
  }
  void TearDown() override {
    CirraSdkManager::sharedInstance().uninitializeSDK();
    CRLog::sharedInstance().setLogHandler(nullptr);
    CRLog::sharedInstance().setMinimumLogLevel(CRLog::kInfo);
  }
  test_support::TempDir dir_;
  std::string journal_ = dir_.File("journal.jsonl");
};

TEST_F(CirraSdkManagerTest, InitStepsLevelsNetworkTypeAndUninit) {
  auto& manager = CirraSdkManager::sharedInstance();
  auto listener = std::make_shared<InitCounter>();
  // A type change before there is an SDK object goes nowhere.
  manager.interfaceTypeDidChange(4);
  manager.initializeSDK(listener, std::string("user"), std::string("open"), true);
  ASSERT_TRUE(listener->done.WaitFor(1));
  CR_LOG_VERB("test: verbose");
  CR_LOG_DEBG("test: debug %d", 1);
  CR_LOG_INFO("test: info");
  CR_LOG_WARN("test: warn");
  CR_LOG_ERRO("test: error");
  CR_LOG_FATA("test: fatal");
  // Cellular: a type the machine's own monitor never reports here.
  CRNetworkCheck::sharedInstance().setInterfaceType(kCRInterfaceCellular);
  manager.uninitializeSDK();
  manager.uninitializeSDK();
  CR_LOG_INFO("test: after uninit");
  manager.interfaceTypeDidChange(3);

  // The last holder releases the SDK object: another thread (the machine's
  // network monitor) may still hold it for a moment after the uninit.
  std::vector<std::string> calls;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    calls = Calls(journal_);
    return !calls.empty() && calls.back() == "release";
  })) << ::testing::PrintToString(calls);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "initWithListener 1 user open");
  EXPECT_EQ(calls[1].rfind("setNetworkInterfaceType ", 0), 0u);
  EXPECT_EQ(calls[2], "enableBuiltinGamepadManager true");
  std::vector<std::string> rest(calls.begin() + 3, calls.end());
  // The machine's monitor may report its own changes in between.
  std::erase_if(rest, [](const std::string& c) {
    return c.rfind("setNetworkInterfaceType ", 0) == 0 && c != "setNetworkInterfaceType 1";
  });
  EXPECT_EQ(rest, (std::vector<std::string>{"reportLog 1 test: verbose", "reportLog 32 test: debug 1",
                                            "reportLog 2 test: info", "reportLog 4 test: warn",
                                            "reportLog 8 test: error", "reportLog 16 test: fatal",
                                            "setNetworkInterfaceType 1", "uninit", "release"}));
}

// A second init ends the first SDK object before making the next one.
TEST_F(CirraSdkManagerTest, SecondInitUninitialisesTheFirst) {
  auto& manager = CirraSdkManager::sharedInstance();
  auto listener = std::make_shared<InitCounter>();
  manager.initializeSDK(listener);
  auto first = manager.sdkInstance();
  manager.initializeSDK(listener);
  ASSERT_TRUE(listener->done.WaitFor(2));
  EXPECT_NE(manager.sdkInstance(), first);
  first.reset();
  // Released by its last holder, which may be the network monitor's thread.
  std::vector<std::string> calls;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    calls = Calls(journal_);
    return std::count(calls.begin(), calls.end(), "release") == 1;
  })) << ::testing::PrintToString(calls);
  std::erase_if(calls, [](const std::string& c) {
    return c.rfind("setNetworkInterfaceType", 0) == 0 || c.rfind("enableBuiltin", 0) == 0;
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"initWithListener 1  ", "uninit", "initWithListener 1  ", "release"}));
}

// An SDK whose logging comes back into the program: the record logged
// while forwarding is not forwarded again (no endless recursion).
TEST_F(CirraSdkManagerTest, ForwardedRecordCannotRecurse) {
  ASSERT_TRUE(test_support::WriteFile(dir_.File("scenario.json"), R"({"report_log_notification": true})"));
  setenv("CIRRASDK_SCENARIO", dir_.File("scenario.json").c_str(), 1);
  std::atomic<int> echoes{0};
  auto token = CirraSDKNotifications::addObserver(kStandinReportLogNotification, [&] {
    ++echoes;
    CR_LOG_WARN("test: logged inside the SDK");
  });
  auto listener = std::make_shared<InitCounter>();
  CirraSdkManager::sharedInstance().initializeSDK(listener);
  CR_LOG_INFO("test: outer");
  CirraSDKNotifications::removeObserver(token);
  EXPECT_EQ(echoes.load(), 1);
  auto calls = Calls(journal_);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reportLog 2 test: outer"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reportLog 4 test: logged inside the SDK"), 0);
}

TEST(CirraSdkManagerRules, LevelMapAndEnvironmentType) {
  const std::pair<int64_t, int32_t> levels[] = {{0, 1}, {1, 32}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 0}, {-1, 0}};
  for (auto [level, sdk] : levels) EXPECT_EQ(CirraSdkManager::SdkLogLevel(level), sdk) << level;

  test_support::TempDir dir;
  struct Case {
    const char* what;
    std::optional<Value> file;
    int32_t env;
  };
  const Case cases[] = {
      {"no file", std::nullopt, 1},
      {"PRE", Value(Value::Dictionary{{"setting", Value::Dictionary{{"region", "PRE"}}}}), 0},
      {"pre", Value(Value::Dictionary{{"setting", Value::Dictionary{{"region", "pre"}}}}), 1},
      {"PROD", Value(Value::Dictionary{{"setting", Value::Dictionary{{"region", "PROD"}}}}), 1},
      {"no region", Value(Value::Dictionary{{"setting", Value::Dictionary{}}}), 1},
      {"no setting", Value(Value::Dictionary{{"game", Value::Dictionary{{"region", "PRE"}}}}), 1},
      {"not a dictionary", Value(Value::Array{Value("PRE")}), 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = dir.File("config" + std::to_string(n++) + ".plist");
    if (c.file) {
      ASSERT_TRUE(orbion_platform::plist::WriteFile(path, *c.file, orbion_platform::plist::Format::kXml));
    }
    EXPECT_EQ(CirraSdkManager::EnvTypeOfConfigFile(path), c.env) << c.what;
  }
  ASSERT_TRUE(test_support::WriteFile(dir.File("garbage.plist"), "not a property list"));
  EXPECT_EQ(CirraSdkManager::EnvTypeOfConfigFile(dir.File("garbage.plist")), 1);
}

// Four threads log through CRLog (each record forwarded into the SDK)
// while the main thread initialises, replaces and uninitialises the SDK
// object 1,000 times. Sanitizer builds watch for use after free and races.
TEST_F(CirraSdkManagerTest, LoggingThreadsRaceInitAndUninit) {
  unsetenv("CIRRASDK_JOURNAL");  // a million journal lines would prove nothing more
  // The console would take every record; keep the test's output readable.
  int saved_stderr = ::dup(2);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null_fd, 2);
  ::close(null_fd);

  auto& manager = CirraSdkManager::sharedInstance();
  auto listener = std::make_shared<InitCounter>();
  std::atomic<bool> stop{false};
  std::atomic<long> logged{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&, t] {
      while (!stop.load()) {
        CR_LOG_INFO("test: thread %d", t);
        ++logged;
      }
    });
  }
  constexpr int kRounds = 1000;
  for (int i = 0; i < kRounds; ++i) {
    manager.initializeSDK(listener);
    if (i % 2 == 1) manager.uninitializeSDK();
    if (i % 3 == 0) manager.interfaceTypeDidChange(i % 2 == 0 ? 2 : 3);
  }
  manager.uninitializeSDK();
  stop = true;
  for (auto& t : loggers) t.join();
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  // One init callback per SDK object made.
  EXPECT_TRUE(listener->done.WaitFor(kRounds));
  EXPECT_GT(logged.load(), 0);
  EXPECT_EQ(manager.sdkInstance(), nullptr);
}

}  // namespace
