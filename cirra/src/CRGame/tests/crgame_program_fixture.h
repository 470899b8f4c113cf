#pragma once

// The real window program as a child process, its parent played by
// tools/crgame-parent-standin over the real link and its SDK by the SDK
// stand-in (scenario and journal), each test with its own link registry;
// shared by the program's tests on Qt's offscreen platform and on a real X
// server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CRConfiguration.h"
#include "test_support/json_line_process.h"
#include "test_support/report_service_standin.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"

namespace crgame_program_test {

// Instrumented programs start slowly on a busy machine.
constexpr auto kExitDeadline = std::chrono::seconds(120);

const char kStartScript[] = R"([{"expect": {"cmd": 1}},
  {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Road Game"}}}}])";

class CRGameProgramTest : public ::testing::Test {
 protected:
  CRGameProgramTest() {
    const std::string folder = std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
    std::filesystem::create_directories(folder);
    log_path_ = folder + "/com.brinmoor.cirra.mac.orbion.CRGame.log";
    // The link's registry of this test alone.
    ::mkdir(dir_.File("run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.File("run").c_str(), 1);
    setenv("CIRRASDK_JOURNAL", sdk_journal_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("CIRRASDK_SCENARIO");
    unsetenv("CIRRASDK_STATUS_INBOX");
    test_support::UseTsanSuppressions(QT_TSAN_SUPPRESSIONS);
    // A returning player: the first launch's guide and tips would take the
    // mouse from the tests that are not about them.
    CRConfiguration::sharedInstance().setShowGameGuide(false);
    CRConfiguration::sharedInstance().setFirstLaunchGame(false);
  }
  ~CRGameProgramTest() override {
    if (HasFailure()) {
      std::cerr << "the program's standard error:\n" << test_support::ReadFile(dir_.File("game.err"))
                << "\nits log:\n" << Log() << "\n";
      if (parent_) std::cerr << "the parent's standard error:\n" << parent_->StandardError();
    }
  }

  static void StoreSignIn(bool user = true, bool open = true) {
    CRConfiguration& configuration = CRConfiguration::sharedInstance();
    configuration.setUserId(user ? std::optional<std::string>("u-7") : std::nullopt);
    configuration.setOpenId(open ? std::optional<std::string>("open-7") : std::nullopt);
    configuration.setCirraToken("token-7");
  }
  void UseScenario(const std::string& json) {
    ASSERT_TRUE(test_support::WriteFile(dir_.File("sdk.json"), json));
    setenv("CIRRASDK_SCENARIO", dir_.File("sdk.json").c_str(), 1);
  }
  void StartParent(const std::string& script) {
    parent_ = std::make_unique<test_support::JsonLineProcess>(
        std::vector<std::string>{PARENT_STANDIN, "--script-json", script});
    ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "listening")));
  }
  // `prefix`: programs that run the game program (each execs the next).
  void StartGame(const std::string& ppid, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {CRGAME_PATH, "-ppid", ppid});
    game_ = std::make_unique<test_support::ChildProcess>(argv, dir_.File("game.out"), dir_.File("game.err"));
  }
  void StartGameUnderParent() { StartGame(std::to_string(parent_->process().pid())); }
  // A start whose game the SDK's scenario ends at once (statuses 11, 21,
  // then 33 with an error), under a parent that sends the start command.
  void StartAGameTheScenarioEnds() {
    UseScenario(R"({"start": {"attempts": [[
        {"status": 11, "context": {"code": 0}},
        {"status": 21, "context": {"code": 0, "instanceId": "inst-1"}},
        {"status": 33, "context": {"code": 7, "errorCode": 7, "subCode": 8, "errorModule": 1}}]]}})");
    StartParent(kStartScript);
    StartGameUnderParent();
  }

  static test_support::JsonLineProcess::Match Received(int cmd, std::optional<int> status = std::nullopt) {
    return [cmd, status](const Json::Value& line) {
      return line["event"].asString() == "received" && line["cmd"].asInt() == cmd &&
             (!status || line["payload"]["status_id"].asInt() == *status);
    };
  }
  bool WaitReceived(int cmd, std::optional<int> status = std::nullopt) {
    return parent_->WaitForLine(Received(cmd, status), kExitDeadline).has_value();
  }
  std::vector<Json::Value> ReceivedLines(int cmd) const { return parent_->LinesWhere(Received(cmd)); }
  std::vector<int> ReportedStatuses() const {
    std::vector<int> statuses;
    for (const auto& line : ReceivedLines(5)) statuses.push_back(line["payload"]["status_id"].asInt());
    return statuses;
  }
  std::vector<std::string> SdkCalls() const {
    std::vector<std::string> calls;
    for (const auto& line : JournalLines()) {
      if (line.isMember("call")) calls.push_back(line["call"].asString());
    }
    return calls;
  }
  std::vector<Json::Value> JournalLines() const { return JsonLinesOf(sdk_journal_); }
  // The JSON lines of a journal file, as far as they are whole.
  static std::vector<Json::Value> JsonLinesOf(const std::string& path) {
    std::vector<Json::Value> lines;
    std::istringstream in(test_support::ReadFile(path));
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (std::string text; std::getline(in, text);) {
      Json::Value value;
      if (reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) lines.push_back(value);
    }
    return lines;
  }
  size_t CallCount(const std::string& name) const {
    const auto calls = SdkCalls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }
  bool ExitsWithZero() { return test_support::ExitedWith(game_->Wait(kExitDeadline), 0); }
  std::string Log() const { return test_support::ReadFile(log_path_); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // The program's reporter speaks for it under its own id: its start-up
  // summary reaches the service; then, once the parent has the status
  // `instance_status` with the game's instance id in its context and
  // `while_running` has run, the program is sent SIGSEGV, dies of it, and
  // the report of that crash reaches the service too. The program keeps a
  // status's instance id for its reporter before it hands the status to
  // the parent, so the crash comes after the id is kept; the statuses
  // before (the speed test's) carry none.
  void SendsItsStartAndItsCrashUnderItsOwnId(const std::string& script, int instance_status,
                                             const std::function<void()>& while_running = [] {}) {
    test_support::LeaveFatalSignalsToPrograms();
    test_support::ReportServiceStandin service(REPORT_STANDIN);
    ASSERT_TRUE(service.listening()) << service.process().StandardError();
    StoreSignIn();
    StartParent(script);
    StartGameUnderParent();
    // The SDK stand-in's instance ids name the program's pid.
    const std::string instance = "standin-instance-" + std::to_string(game_->pid()) + "-";
    std::optional<Json::Value> handed = parent_->WaitForLine(Received(5, instance_status), kExitDeadline);
    ASSERT_TRUE(handed);
    ASSERT_EQ((*handed)["payload"]["context"]["instanceId"].asString().rfind(instance, 0), 0u) << *handed;

    std::optional<Json::Value> start = service.WaitForRequest("641");
    ASSERT_TRUE(start) << service.process().StandardError();
    test_support::ExpectColdStartRequest(
        *start, {"7b2e40c5fa", "com.brinmoor.cirra.mac.orbion.CRGame", CRGAME_VERSION, "CRGame"});
    while_running();
    if (HasFatalFailure()) return;

    game_->KillMainThread(SIGSEGV);
    const int end = game_->Wait(kExitDeadline);
    ASSERT_TRUE(WIFSIGNALED(end)) << "status " << end;
    EXPECT_EQ(WTERMSIG(end), SIGSEGV);
    std::optional<Json::Value> crash = service.WaitForRequest("631");
    ASSERT_TRUE(crash) << service.process().StandardError();
    EXPECT_EQ((*crash)["headers"]["prodId"], "7b2e40c5fa");
    EXPECT_EQ((*crash)["headers"]["bundleId"], "com.brinmoor.cirra.mac.orbion.CRGame");
    const Json::Value& reports = (*crash)["report"]["list"];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["type"], "100");
    EXPECT_EQ(reports[0]["expName"], "SIGSEGV");
    EXPECT_NE(reports[0]["allStacks"].toStyledString().find("CRGame"), std::string::npos);
    // What only the crashed program knew: the value it set during the game
    // (the instance id), its state and its network as far as it knew it.
    // Its report service is on this machine, so reachable ("wifi"), unless
    // the crash came before the reporter's first look at the network, which
    // runs on its workers and which a loaded machine may hold back
    // ("unknown"); nothing outside the program tells when that look is done.
    // The reporter's own crash tests wait for it and expect "wifi".
    const Json::Value& values = reports[0]["valueMap"];
    EXPECT_EQ(values["C03_instanceId"].asString().rfind(instance, 0), 0u) << values.toStyledString();
    EXPECT_TRUE(values["A36"] == "0" || values["A36"] == "1") << values.toStyledString();
    EXPECT_TRUE(values["A37"] == "wifi" || values["A37"] == "unknown") << values.toStyledString();
    std::map<std::string, std::string> attached;
    for (const Json::Value& a : reports[0]["attaches"]) attached[a["t1"].asString()] = a["t2"]["text"].asString();
    EXPECT_NE(attached["meminfo.txt"].find("resident memory bytes : "), std::string::npos) << attached["meminfo.txt"];
    EXPECT_TRUE(std::regex_search(attached["crash.log"],
                                  std::regex(R"(\nDate/Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}\n)")))
        << attached["crash.log"];
  }

  test_support::TempDir dir_{"crgame"};
  std::string sdk_journal_ = dir_.File("sdk.jsonl");
  std::string log_path_;
  std::unique_ptr<test_support::JsonLineProcess> parent_;
  std::unique_ptr<test_support::ChildProcess> game_;
};

}  // namespace crgame_program_test
