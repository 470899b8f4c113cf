// The launch road end to end: the real OrbionMac with the UI stand-in, the
// web API stand-in and the plug-in-side stand-in (which the client starts
// from its bundle), and then with the real plug-in program, with its game
// stand-in plug-in or with the real game window program. The successful
// road message by message, and the refusals: busy, a logout instruction, a
// channel not available, HTTP 502 on the third-id call, the plug-in side
// refusing the launch; a plug-in program that cannot start or ends at once;
// a relaunch after a refusal; and the assistant settings between the UI and
// the profile service. Every program of a test uses the test process's own
// socket folder.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log_decoder.h"
#include "test_support/child_process.h"
#include "test_support/json_line_process.h"
#include "test_support/log_test_key.h"
#include "test_support/machine_lock.h"
#include "test_support/qos_collector.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using test_support::JsonLineProcess;
using test_support::MemberIs;

// A road starts up to three instrumented programs; under a sanitizer on a
// busy machine that alone can take tens of seconds.
constexpr auto kExitDeadline = std::chrono::seconds(120);

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error)) << text;
  return value;
}

// The envelopes one side received, in order, from its JSON lines.
std::vector<Json::Value> Received(const std::vector<Json::Value>& lines) {
  std::vector<Json::Value> messages;
  for (const Json::Value& line : lines) {
    if (line["event"].asString() == "received") messages.push_back(line["message"]);
  }
  return messages;
}

std::vector<Json::Value> LinesOfFile(const std::string& path) {
  std::vector<Json::Value> lines;
  std::istringstream in(test_support::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(Parse(line));
  }
  return lines;
}

// A launch request the stand-ins' defaults let through: a type-0 account,
// whose third id the web API stand-in is scripted to give as "wZJa" (48213
// with the built-in salt).
std::string LaunchRequest(uint64_t game_id, uint64_t req_seq) {
  return R"({"send": {"cmd": "CMD_UI2OB_LAUNCH_GAME_REQUEST", "req_seq": ")" + std::to_string(req_seq) +
         R"(", "launch_game_req": {"game_id": ")" + std::to_string(game_id) +
         R"(", "game_type": "2", "session_id": "road-session", "channel": "CLOUD_CHANNEL_CIRRA_MAC",)"
         R"( "game_name": "Road Game", "user_info": {"znl_id": "77", "account_type": 0, "account_id": "open-77",)"
         R"( "nick_name": "Rider"}, "pvlm_ticket_info": {"ct": "ct-77"},)"
         R"( "znl_ticket_info": {"znl_ticket": "road-ticket", "znl_id": "77"}}}})";
}

// The UI's part of a game that runs: consumption starts, the UI stops the
// game (request `req_seq`), consumption ends, the game ends, the UI leaves.
std::string PlayToTheEnd(uint64_t game_id, uint64_t req_seq) {
  return R"({"expect": "CMD_OB2UI_CONSUMING_START_NOTIFY"},)"
         R"( {"send": {"cmd": "CMD_UI2OB_STOP_GAME_REQUEST", "req_seq": ")" +
         std::to_string(req_seq) + R"(", "stop_game_req": {"game_id": ")" + std::to_string(game_id) +
         R"("}}}, {"expect": "CMD_OB2UI_STOP_GAME_RESPONSE"}, {"expect": "CMD_OB2UI_CONSUMING_END_NOTIFY"},)"
         R"( {"expect": "CMD_OB2UI_GAME_END_NOTIFY"}, {"close": true})";
}

const char kHashidsThirdId[] =
    R"("third_id": {"merge": {"data": {"result": 0, "user_id_list": [{"third_type": 0, "third_id": "wZJa"}]}}})";
// The same answer a second late: the first chain is surely still under way
// when a second request comes, however slowly the machine runs.
const char kLateHashidsThirdId[] =
    R"("third_id": {"delay_ms": 1000, "merge": {"data": {"result": 0, "user_id_list": [{"third_type": 0,)"
    R"( "third_id": "wZJa"}]}}})";

class LaunchRoadTest : public ::testing::Test {
 protected:
  // A relaunch asks every running plug-in program of this user to
  // terminate, as the client should: one road at a time on the machine, or
  // one test's relaunch ends another test's plug-in program.
  test_support::MachineLock plugin_programs_{"orbion-plugin-programs"};

  void SetUp() override {
    // Before anything reads the deployment settings: the client enciphers
    // its log for this key, which the test holds.
    test_support::ProcessLogKey();
    setenv("ORBION_QOS_ENDPOINT", qos_.HostPort().c_str(), 1);
    setenv("CIRRA_STANDIN_OUT", dir_.File("plugin.jsonl").c_str(), 1);
    unsetenv("CIRRA_STANDIN_SCRIPT");
    unsetenv("ORBION_HASHIDS_SALT");
  }

  // The client's standard error is also that of the plug-in program and of
  // the game window program (they inherit it): whichever of them failed,
  // a sanitizer's report is there, and it goes into the test's output.
  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << "the standard error of the road's programs (client, plug-in program, game window program):\n"
              << test_support::ReadFile(dir_.File("client.err")) << std::endl;
  }

  // Web API stand-in with `script`, then the UI stand-in with `ui_steps`,
  // then the client (the program at `client`); returns when the UI
  // stand-in is done and the client has ended.
  void RunRoad(const std::string& web_script, const std::string& ui_steps,
               const std::string& client_path = ORBIONMAC_PATH) {
    web_ = std::make_unique<JsonLineProcess>(
        std::vector<std::string>{WEBAPI_STANDIN, "--script-json", "{" + web_script + "}"});
    auto listening = web_->WaitForLine(MemberIs("event", "listening"));
    ASSERT_TRUE(listening) << web_->StandardError();
    const std::string root = (*listening)["url"].asString();
    setenv("ORBION_WEBAPI_ROOT", root.c_str(), 1);
    setenv("ORBION_TRACE_ROOT", root.c_str(), 1);

    ui_ = std::make_unique<JsonLineProcess>(
        std::vector<std::string>{UI_STANDIN, "--script-json", "[" + ui_steps + "]"});
    ASSERT_TRUE(ui_->WaitForLine(MemberIs("event", "listening"))) << ui_->StandardError();

    test_support::ChildProcess client({client_path}, dir_.File("client.out"), dir_.File("client.err"));
    client_pid_ = client.pid();
    auto done = ui_->WaitForLine(MemberIs("event", "done"), kExitDeadline);
    ASSERT_TRUE(done) << WhatEachSideSaw();
    EXPECT_TRUE((*done)["ok"].asBool()) << "the UI's dialogue went wrong\n" << WhatEachSideSaw();
    EXPECT_TRUE(test_support::ExitedWith(client.Wait(kExitDeadline), 0))
        << test_support::ReadFile(dir_.File("client.err"));
    for (const Json::Value& line : web_->Lines()) {
      EXPECT_FALSE(line.isMember("problems")) << "the web API stand-in found problems: " << line;
    }
  }

  // For a road that went wrong: every line of the UI's and the web API's
  // stand-ins, the plug-in side's lines and the client's standard error.
  std::string WhatEachSideSaw() {
    std::ostringstream out;
    out << "the UI's lines:\n";
    for (const Json::Value& line : ui_->Lines()) out << line.toStyledString();
    out << ui_->StandardError() << "\nthe web API's lines:\n";
    for (const Json::Value& line : web_->Lines()) out << line.toStyledString();
    out << "\nthe client's standard error:\n"
        << test_support::ReadFile(dir_.File("client.err")) << "\nthe plug-in side's lines:\n"
        << test_support::ReadFile(dir_.File("plugin.jsonl"));
    return out.str();
  }

  // What the UI received, without the unasked game-info answer that comes
  // about 5 s after the start.
  std::vector<Json::Value> UiReceived() {
    std::vector<Json::Value> messages;
    for (Json::Value& m : Received(ui_->Lines())) {
      if (m["cmd"].asString() != "CMD_OB2UI_GAME_INFO_RESPONSE") messages.push_back(std::move(m));
    }
    return messages;
  }

  // Takes the one stop answer out of `ui` and returns it. The bridge answers
  // a stop once the request has gone to the plug-in side, which may stop the
  // game and end its connection before that answer is written: the answer
  // comes after the consumption start the UI waited for, and anywhere after.
  Json::Value TakeStopAnswer(std::vector<Json::Value>* ui) {
    auto is_stop = [](const Json::Value& m) { return m["cmd"].asString() == "CMD_OB2UI_STOP_GAME_RESPONSE"; };
    EXPECT_EQ(std::count_if(ui->begin(), ui->end(), is_stop), 1);
    auto stop = std::find_if(ui->begin(), ui->end(), is_stop);
    auto start = std::find_if(ui->begin(), ui->end(), [](const Json::Value& m) {
      return m["cmd"].asString() == "CMD_OB2UI_CONSUMING_START_NOTIFY";
    });
    if (stop == ui->end()) return Json::Value();
    EXPECT_LT(start, stop) << "the stop was asked for after the consumption start";
    Json::Value answer = *stop;
    ui->erase(stop);
    return answer;
  }

  std::vector<std::string> Commands(const std::vector<Json::Value>& messages) {
    std::vector<std::string> commands;
    for (const Json::Value& m : messages) commands.push_back(m["cmd"].asString());
    return commands;
  }

  void WritePluginScript(const std::string& steps) {
    ASSERT_TRUE(test_support::WriteFile(dir_.File("plugin.json"), "[" + steps + "]"));
    setenv("CIRRA_STANDIN_SCRIPT", dir_.File("plugin.json").c_str(), 1);
  }

  // The client program in a bundle of its own under `folder` (made fresh),
  // without a plug-in program beside it; returns its path.
  std::string ClientBundle(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path built(ORBIONMAC_PATH);
    const fs::path macos = fs::path(dir_.File(folder)) / "OrbionMac.app/Contents/MacOS";
    fs::create_directories(macos);
    fs::copy_file(built.parent_path().parent_path() / "Info.plist", macos.parent_path() / "Info.plist");
    std::error_code linked;
    fs::create_hard_link(built, macos / "OrbionMac", linked);
    if (linked) fs::copy_file(built, macos / "OrbionMac");
    return (macos / "OrbionMac").string();
  }

  // The real plug-in program's stand-in libraries journal into the
  // fixture's folder; its log is in the client's log folder.
  void SetUpRealPluginProgram() {
    setenv("STREAMCORE_JOURNAL", dir_.File("streamcore.jsonl").c_str(), 1);
    setenv("CIRRASDK_JOURNAL", dir_.File("sdk.jsonl").c_str(), 1);
    setenv("GAME_STANDIN_JOURNAL", dir_.File("game.jsonl").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Under ThreadSanitizer, the (Qt) plug-in program leaves Qt's own
    // locking to Qt.
    test_support::UseTsanSuppressions(QT_TSAN_SUPPRESSIONS);
  }

  static std::string LogFolder() {
    return std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  }
  static std::string PluginProgramLog() { return LogFolder() + "/com.brinmoor.cirra.mac.orbion.Cirra4Orbion.log"; }
  // The client's log, deciphered with the test's reader key.
  std::string ClientLog() const {
    return logdecode::DecodeLog(test_support::ReadFile(LogFolder() + "/orbionmac_release_new.log"),
                                test_support::ProcessLogKey().private_key)
        .text;
  }

  // The UI signs in, launches game 1001 and plays it to its end through the
  // real client and plug-in program: launched, consumption start, the stop,
  // consumption end and the game's end.
  void PlayGame1001WithTheRealPrograms() {
    RunRoad(kHashidsThirdId,
            R"({"send": {"cmd": "CMD_UI2OB_TICKET_INIT_NOTIFY", "ticket_init_notify": {"znl_id": "77",)"
            R"( "znl_ticket": "road-ticket"}}},)" +
                LaunchRequest(1001, 1) + R"(,{"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"}, )" + PlayToTheEnd(1001, 2),
            REAL_ORBIONMAC_PATH);
    std::vector<Json::Value> ui = UiReceived();
    TakeStopAnswer(&ui);
    ASSERT_EQ(Commands(ui), (std::vector<std::string>{"CMD_OB2UI_INITED_NOTIFY", "CMD_OB2UI_LAUNCH_GAME_RESPONSE",
                                                      "CMD_OB2UI_CONSUMING_START_NOTIFY",
                                                      "CMD_OB2UI_CONSUMING_END_NOTIFY", "CMD_OB2UI_GAME_END_NOTIFY"}))
        << WhatEachSideSaw();
    EXPECT_TRUE(ui[1]["launch_game_rsp"]["ret"].asBool());
    EXPECT_EQ(ui[2]["consuming_start_notify"]["game_id"].asString(), "1001");
  }

  // The plug-in program the client started exited with status 0, seen by
  // the client or here (this process being the subreaper of a plug-in
  // program that outlived the client); returns its pid.
  pid_t ExpectThePluginProgramExitedWithZero() {
    const std::string client_log = ClientLog();
    const std::string started = "/Cirra4Orbion as pid ";
    const std::size_t at = client_log.find(started);
    EXPECT_NE(at, std::string::npos) << client_log;
    if (at == std::string::npos) return 0;
    const pid_t plugin = static_cast<pid_t>(std::stol(client_log.substr(at + started.size())));
    int status = -1;
    pid_t reaped = -1;
    EXPECT_TRUE(test_support::AwaitCondition([&] {
      reaped = waitpid(plugin, &status, WNOHANG);
      return reaped != 0;
    }, kExitDeadline));
    if (reaped == plugin) {
      EXPECT_TRUE(test_support::ExitedWith(status, 0)) << status;
    } else {
      EXPECT_NE(client_log.find("pid: " + std::to_string(plugin) + ", wait status: 0"), std::string::npos)
          << client_log;
    }
    return plugin;
  }

  // A child of `parent` whose command name is `name` (0 when none).
  static pid_t ChildRunning(pid_t parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::istringstream stat(test_support::ReadFile("/proc/" + pid + "/stat"));
      std::string ignored, comm, state;
      pid_t ppid = 0;
      stat >> ignored >> comm >> state >> ppid;
      if (ppid == parent && comm == "(" + name + ")") return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
  }

  test_support::TempDir dir_{"launch-road"};
  test_support::QosCollector qos_;
  std::unique_ptr<JsonLineProcess> web_;
  std::unique_ptr<JsonLineProcess> ui_;
  pid_t client_pid_ = -1;
};

TEST_F(LaunchRoadTest, ASuccessfulGameMessageByMessage) {
  RunRoad(kHashidsThirdId,
          R"({"send": {"cmd": "CMD_UI2OB_TICKET_INIT_NOTIFY", "ticket_init_notify": {"znl_id": "77",)"
          R"( "znl_ticket": "road-ticket"}}},)" +
              LaunchRequest(1001, 1) + R"(,{"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"}, )" + PlayToTheEnd(1001, 2));

  std::vector<Json::Value> ui = UiReceived();
  const Json::Value stop_answer = TakeStopAnswer(&ui);
  ASSERT_EQ(Commands(ui), (std::vector<std::string>{"CMD_OB2UI_INITED_NOTIFY", "CMD_OB2UI_LAUNCH_GAME_RESPONSE",
                                                    "CMD_OB2UI_CONSUMING_START_NOTIFY",
                                                    "CMD_OB2UI_CONSUMING_END_NOTIFY", "CMD_OB2UI_GAME_END_NOTIFY"}));
  EXPECT_EQ(ui[0]["inited_notify"]["pid"].asString(), std::to_string(client_pid_));
  const Json::Value& launched = ui[1]["launch_game_rsp"];
  EXPECT_EQ(launched["game_id"].asString(), "1001");
  EXPECT_TRUE(launched["ret"].asBool());
  EXPECT_EQ(launched["error_info"]["code"].asUInt(), 0u);
  EXPECT_FALSE(launched.isMember("more_info"));
  EXPECT_FALSE(ui[1].isMember("rsp_seq")) << "the chain's answer carries no sequence number";
  EXPECT_EQ(ui[2]["consuming_start_notify"]["game_id"].asString(), "1001");
  EXPECT_EQ(stop_answer["rsp_seq"].asString(), "2");
  EXPECT_FALSE(stop_answer["stop_game_rsp"]["ret"].asBool()) << "the stop went out";
  EXPECT_EQ(ui[3]["consuming_end_notify"]["game_id"].asString(), "1001");
  EXPECT_EQ(ui[4]["game_stop_notify"]["game_id"].asString(), "1001");

  // The plug-in side: started with the client's pid, ready, then the
  // launch request with the decoded third id, and the stop request.
  std::vector<Json::Value> plugin_lines = LinesOfFile(dir_.File("plugin.jsonl"));
  ASSERT_FALSE(plugin_lines.empty());
  EXPECT_EQ(plugin_lines[0]["event"].asString(), "started");
  EXPECT_EQ(plugin_lines[0]["ppid"].asInt64(), client_pid_);
  std::vector<Json::Value> plugin = Received(plugin_lines);
  ASSERT_EQ(Commands(plugin),
            (std::vector<std::string>{"CMD_O2G_LAUNCH_GAME_REQUEST", "CMD_O2G_STOP_GAME_REQUEST"}));
  const Json::Value& request = plugin[0]["launch_game_req"];
  EXPECT_EQ(request["game_id"].asString(), "1001");
  EXPECT_EQ(request["session_id"].asString(), "road-session");
  EXPECT_EQ(request["channel"].asInt(), 11005);
  EXPECT_EQ(request["user_info"]["account_id"].asString(), "48213") << "the decoded third id";
  EXPECT_EQ(request["user_info"]["znl_id"].asString(), "77");
  EXPECT_EQ(request["certi_info_oba"]["channeled_znl_ticket"].asString(), "road-ticket");
  EXPECT_EQ(request["game_name"].asString(), "Road Game");
  EXPECT_EQ(plugin[1]["stop_game_req"]["game_id"].asString(), "1001");
  EXPECT_EQ(plugin_lines.back()["event"].asString(), "done");
  EXPECT_TRUE(plugin_lines.back()["ok"].asBool());
}

TEST_F(LaunchRoadTest, Refusals) {
  struct Case {
    const char* name;
    std::string web_script;
    std::string ui_steps;
    std::string plugin_steps;  // empty: the plug-in program is not started
    // The launch answers the UI receives, in order: the check of each.
    std::vector<std::function<void(const Json::Value&)>> answers;
  };
  const std::string expect_answer = R"({"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"})";
  const std::string close = R"({"close": true})";
  auto code_is = [](const char* game, uint32_t code, uint32_t sub_code) {
    return [=](const Json::Value& m) {
      const Json::Value& rsp = m["launch_game_rsp"];
      EXPECT_EQ(rsp["game_id"].asString(), game);
      EXPECT_FALSE(rsp["ret"].asBool());
      EXPECT_EQ(rsp["error_info"]["code"].asUInt(), code);
      EXPECT_EQ(rsp["error_info"]["sub_code"].asUInt(), sub_code);
    };
  };
  const std::vector<Case> cases = {
      {"busy: a second launch while the first is under way",
       std::string(kLateHashidsThirdId) + R"(, "avail_status": {"merge": {"game_status": [)"
                                          R"({"vireo_cloud_channel_id": 11005, "cloud_channel_status": 0}]}})",
       LaunchRequest(2001, 1) + "," + LaunchRequest(2002, 2) + "," + expect_answer + "," + expect_answer + "," +
           close,
       "",
       {[&](const Json::Value& m) {
          code_is("2002", 3060001, 0)(m);
          EXPECT_EQ(m["rsp_seq"].asString(), "2") << "the immediate refusal answers request 2";
        },
        code_is("2001", 3060006, 0)}},
      {"a logout instruction",
       std::string(kHashidsThirdId) +
           R"(, "judge_login": {"merge": {"instructions": [{"type": 2, "msg": "sign in again"}]}})",
       LaunchRequest(2101, 1) + "," + expect_answer + "," + close, "",
       {[](const Json::Value& m) {
         const Json::Value& rsp = m["launch_game_rsp"];
         EXPECT_FALSE(rsp["ret"].asBool());
         EXPECT_EQ(rsp["error_type"].asString(), "LAUNCH_GAME_ERROR_LOGOUT_BY_MIDDLE_PLAT");
         EXPECT_EQ(rsp["error_info"]["code"].asUInt(), 0u);
         EXPECT_EQ(rsp["more_info"]["title"].asString(), "游戏温馨提示");
         EXPECT_EQ(rsp["more_info"]["msg"].asString(), "sign in again");
       }}},
      {"a channel not available",
       std::string(kHashidsThirdId) + R"(, "avail_status": {"merge": {"game_status": [)"
                                      R"({"vireo_cloud_channel_id": 11005, "cloud_channel_status": 2}]}})",
       LaunchRequest(2201, 1) + "," + expect_answer + "," + close, "", {code_is("2201", 3060007, 0)}},
      {"HTTP 502 on the third-id call", R"("third_id": {"status": 502})",
       LaunchRequest(2301, 1) + "," + expect_answer + "," + close, "", {code_is("2301", 3060005, 502)}},
      {"the plug-in side refuses the launch", kHashidsThirdId,
       LaunchRequest(2401, 1) + "," + expect_answer + "," + expect_answer +
           R"(, {"expect": "CMD_OB2UI_GAME_END_NOTIFY"},)" + close,
       R"({"send": {"cmd": "CMD_G2O_INITED_NOTIFY", "inited_notify": {"pid": "${PID}"}}},)"
       R"( {"expect": "CMD_O2G_LAUNCH_GAME_REQUEST"},)"
       R"( {"send": {"cmd": "CMD_G2O_LAUNCH_GAME_RESPONSE", "launch_game_rsp": {"game_id": "${GAME_ID}",)"
       R"( "ret": false, "error_info": {"error_code": 42, "error_sub_code": 7, "error_msg": "no machine free"}}}},)"
       R"( {"close": true})",
       {[](const Json::Value& m) { EXPECT_TRUE(m["launch_game_rsp"]["ret"].asBool()) << "the program started"; },
        [](const Json::Value& m) {
          const Json::Value& rsp = m["launch_game_rsp"];
          EXPECT_FALSE(rsp["ret"].asBool());
          EXPECT_EQ(rsp["error_info"]["code"].asUInt(), 42u);
          EXPECT_EQ(rsp["error_info"]["sub_code"].asUInt(), 7u);
          EXPECT_EQ(rsp["error_info"]["error_info"].asString(), "no machine free");
        }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("CIRRA_STANDIN_SCRIPT");
    if (!c.plugin_steps.empty()) WritePluginScript(c.plugin_steps);
    RunRoad(c.web_script, c.ui_steps);
    std::vector<Json::Value> answers;
    for (const Json::Value& m : UiReceived()) {
      if (m["cmd"].asString() == "CMD_OB2UI_LAUNCH_GAME_RESPONSE") answers.push_back(m);
    }
    ASSERT_EQ(answers.size(), c.answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) c.answers[i](answers[i]);
  }
}

std::vector<Json::Value> LaunchAnswers(const std::vector<Json::Value>& messages) {
  std::vector<Json::Value> answers;
  for (const Json::Value& m : messages) {
    if (m["cmd"].asString() == "CMD_OB2UI_LAUNCH_GAME_RESPONSE") answers.push_back(m["launch_game_rsp"]);
  }
  return answers;
}

// A plug-in program that cannot be started is a refused launch (3060011,
// sub code 125000) and leaves no game behind: a second launch is answered
// the same way, not as busy.
TEST_F(LaunchRoadTest, APluginProgramThatCannotStartRefusesTheLaunch) {
  namespace fs = std::filesystem;
  const std::string steps = LaunchRequest(2601, 1) + R"(, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"},)" +
                            LaunchRequest(2602, 2) + R"(, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"},)" +
                            R"( {"close": true})";
  struct Case {
    const char* name;
    std::function<void(const fs::path& plugin)> make;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"not executable",
       [](const fs::path& plugin) {
         fs::create_directories(plugin.parent_path());
         ASSERT_TRUE(test_support::WriteFile(plugin.string(), "#!/bin/sh\nexit 0\n"));
         fs::permissions(plugin, fs::perms::owner_read | fs::perms::owner_write);
       }},
  };
  int bundles = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string client = ClientBundle("client-" + std::to_string(++bundles));
    c.make(fs::path(client).parent_path() / "CloudPlugin/Cirra4Orbion.app/Contents/MacOS/Cirra4Orbion");
    RunRoad(kHashidsThirdId, steps, client);
    std::vector<Json::Value> answers = LaunchAnswers(UiReceived());
    ASSERT_EQ(answers.size(), 2u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(answers[i]["game_id"].asString(), std::to_string(2601 + i));
      EXPECT_FALSE(answers[i]["ret"].asBool());
      EXPECT_EQ(answers[i]["error_info"]["code"].asUInt(), 3060011u);
      EXPECT_EQ(answers[i]["error_info"]["sub_code"].asUInt(), 125000u);
    }
  }
}

// A plug-in program that ends before its side connects ends the launch: the
// UI hears the game ended, and the next launch is accepted.
TEST_F(LaunchRoadTest, APluginProgramEndingAtOnceEndsTheLaunch) {
  // The stand-in ends at once, before connecting, when its script cannot be
  // read.
  setenv("CIRRA_STANDIN_SCRIPT", dir_.File("no-such-script.json").c_str(), 1);
  RunRoad(kHashidsThirdId, LaunchRequest(2501, 1) +
                               R"(, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"},)"
                               R"( {"expect": "CMD_OB2UI_GAME_END_NOTIFY"},)" +
                               LaunchRequest(2502, 2) +
                               R"(, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"},)"
                               R"( {"expect": "CMD_OB2UI_GAME_END_NOTIFY"}, {"close": true})");
  std::vector<Json::Value> ui = UiReceived();
  ASSERT_EQ(Commands(ui), (std::vector<std::string>{"CMD_OB2UI_INITED_NOTIFY", "CMD_OB2UI_LAUNCH_GAME_RESPONSE",
                                                    "CMD_OB2UI_GAME_END_NOTIFY", "CMD_OB2UI_LAUNCH_GAME_RESPONSE",
                                                    "CMD_OB2UI_GAME_END_NOTIFY"}));
  EXPECT_EQ(ui[1]["launch_game_rsp"]["game_id"].asString(), "2501");
  EXPECT_TRUE(ui[1]["launch_game_rsp"]["ret"].asBool()) << "the program was started";
  EXPECT_EQ(ui[2]["game_stop_notify"]["game_id"].asString(), "2501");
  EXPECT_EQ(ui[3]["launch_game_rsp"]["game_id"].asString(), "2502");
  EXPECT_TRUE(ui[3]["launch_game_rsp"]["ret"].asBool()) << "accepted, not busy";
  EXPECT_EQ(ui[4]["game_stop_notify"]["game_id"].asString(), "2502");
}

// After the plug-in side refused a launch and stayed connected, a relaunch
// ends the old program and starts a new one; the old program's end is not
// the end of the new game, which runs to its own end.
TEST_F(LaunchRoadTest, ARelaunchAfterARefusalRunsToItsEnd) {
  ASSERT_TRUE(test_support::WriteFile(
      dir_.File("plugin-runs.json"),
      R"({"runs": [[{"send": {"cmd": "CMD_G2O_INITED_NOTIFY", "inited_notify": {"pid": "${PID}"}}},)"
      R"( {"expect": "CMD_O2G_LAUNCH_GAME_REQUEST"},)"
      R"( {"send": {"cmd": "CMD_G2O_LAUNCH_GAME_RESPONSE", "launch_game_rsp": {"game_id": "${GAME_ID}",)"
      R"( "ret": false, "error_info": {"error_code": 42, "error_sub_code": 7}}}}],)"
      R"( [{"send": {"cmd": "CMD_G2O_INITED_NOTIFY", "inited_notify": {"pid": "${PID}"}}},)"
      R"( {"expect": "CMD_O2G_LAUNCH_GAME_REQUEST"},)"
      R"( {"send": {"cmd": "CMD_G2O_LAUNCH_GAME_RESPONSE", "launch_game_rsp": {"game_id": "${GAME_ID}", "ret": true}}},)"
      R"( {"send": {"cmd": "CMD_G2O_CONSUMING_START_NOTIFY", "consuming_start_notify": {"game_id": "${GAME_ID}"}}},)"
      R"( {"expect": "CMD_O2G_STOP_GAME_REQUEST"},)"
      R"( {"send": {"cmd": "CMD_G2O_STOP_GAME_RESPONSE", "stop_game_rsp": {"game_id": "${GAME_ID}", "ret": true}}},)"
      R"( {"send": {"cmd": "CMD_G2O_CONSUMING_END_NOTIFY", "consuming_end_notify": {"game_id": "${GAME_ID}"}}},)"
      R"( {"close": true}]]})"));
  setenv("CIRRA_STANDIN_SCRIPT", dir_.File("plugin-runs.json").c_str(), 1);
  RunRoad(kHashidsThirdId,
          LaunchRequest(2701, 1) +
              R"(, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"}, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"},)" +
              LaunchRequest(2702, 2) + R"(, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"}, )" + PlayToTheEnd(2702, 3));
  std::vector<Json::Value> ui = UiReceived();
  TakeStopAnswer(&ui);
  ASSERT_EQ(Commands(ui),
            (std::vector<std::string>{"CMD_OB2UI_INITED_NOTIFY", "CMD_OB2UI_LAUNCH_GAME_RESPONSE",
                                      "CMD_OB2UI_LAUNCH_GAME_RESPONSE", "CMD_OB2UI_LAUNCH_GAME_RESPONSE",
                                      "CMD_OB2UI_CONSUMING_START_NOTIFY", "CMD_OB2UI_CONSUMING_END_NOTIFY",
                                      "CMD_OB2UI_GAME_END_NOTIFY"}))
      << "no game end before the new game's own";
  EXPECT_TRUE(ui[1]["launch_game_rsp"]["ret"].asBool());
  EXPECT_FALSE(ui[2]["launch_game_rsp"]["ret"].asBool());
  EXPECT_EQ(ui[2]["launch_game_rsp"]["error_info"]["code"].asUInt(), 42u);
  EXPECT_EQ(ui[3]["launch_game_rsp"]["game_id"].asString(), "2702");
  EXPECT_TRUE(ui[3]["launch_game_rsp"]["ret"].asBool());
  EXPECT_EQ(ui[6]["game_stop_notify"]["game_id"].asString(), "2702");

  // Two programs were started: the first was asked to go by the relaunch.
  std::vector<Json::Value> plugin_lines = LinesOfFile(dir_.File("plugin.jsonl"));
  EXPECT_EQ(std::count_if(plugin_lines.begin(), plugin_lines.end(),
                          [](const Json::Value& l) { return l["event"].asString() == "started"; }),
            2);
  std::vector<Json::Value> plugin = Received(plugin_lines);
  ASSERT_EQ(Commands(plugin), (std::vector<std::string>{"CMD_O2G_LAUNCH_GAME_REQUEST", "CMD_O2G_LAUNCH_GAME_REQUEST",
                                                        "CMD_O2G_STOP_GAME_REQUEST"}));
  EXPECT_EQ(plugin[1]["launch_game_req"]["game_id"].asString(), "2702");
}

// The assistant settings through the real client: the UI's store request
// reaches the profile service with the user's settings, and the UI's read
// comes back as one answer for the game it asked about.
TEST_F(LaunchRoadTest, AssistantSettingsBetweenTheUiAndTheProfileService) {
  RunRoad("",
          R"({"send": {"cmd": "CMD_UI2OB_TICKET_INIT_NOTIFY", "ticket_init_notify": {"znl_id": "77",)"
          R"( "znl_ticket": "road-ticket"}}},)"
          R"( {"send": {"cmd": "CMD_UI2OB_GAME_ASSIST_SET_REQ", "game_assist_set_req": {"game_id": "2",)"
          R"( "mrt_assist_info": {"FogOptimize": true}}}},)"
          R"( {"send": {"cmd": "CMD_UI2OB_GAME_ASSIST_REQUEST", "game_assist_req": {"game_id": "2"}}},)"
          R"( {"expect": "CMD_OB2UI_GAME_ASSIST_RESPONSE"}, {"close": true})");

  std::vector<Json::Value> ui = UiReceived();
  ASSERT_EQ(Commands(ui), (std::vector<std::string>{"CMD_OB2UI_INITED_NOTIFY", "CMD_OB2UI_GAME_ASSIST_RESPONSE"}));
  EXPECT_EQ(ui[1]["game_assist_rsp"]["game_id"].asString(), "2");
  EXPECT_TRUE(ui[1]["game_assist_rsp"].isMember("mrt_assist_info")) << ui[1];

  // The sign-in reads the three games' settings; the store carries game 2's.
  // The profile service holds no settings yet, which counts as a failed
  // read: when the sign-in's read of game 2 has ended before the UI's ask
  // arrives, the ask reads game 2 again (while that read is still running,
  // the ask waits for it instead).
  std::vector<std::string> reads;
  Json::Value store;
  for (const Json::Value& line : web_->Lines()) {
    if (line["op"].asString() == "get_profile") reads.push_back(line["body"]["game_id"].asString());
    if (line["op"].asString() == "set_profile") store = line;
  }
  std::sort(reads.begin(), reads.end());
  const auto game_2_reads = std::count(reads.begin(), reads.end(), "2");
  EXPECT_TRUE(game_2_reads == 1 || game_2_reads == 2) << WhatEachSideSaw();
  reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
  EXPECT_EQ(reads, (std::vector<std::string>{"1", "2", "26"})) << WhatEachSideSaw();
  ASSERT_TRUE(store.isObject()) << "no store request reached the profile service";
  EXPECT_EQ(store["body"]["game_id"].asString(), "2");
  EXPECT_FALSE(store["body"]["client_config"].asString().empty());
  EXPECT_EQ(store["status"].asInt(), 200);
}

// The road with the real plug-in program (the client's own bundle tree),
// both stand-in libraries and the game-playing plug-in: the plug-in
// program signs in with the ticket the streaming library mints, exchanges
// the game id and announces the game; consumption start reaches the UI;
// the UI's stop ends with consumption end and the game's end, and every
// program exits with status 0.
TEST_F(LaunchRoadTest, TheRealPluginProgramPlaysTheGame) {
  SetUpRealPluginProgram();
  // The client may leave before its plug-in program has ended: the program
  // then comes to this process, which collects it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_NO_FATAL_FAILURE(PlayGame1001WithTheRealPrograms());

  const std::string plugin_log = test_support::ReadFile(PluginProgramLog());
  for (const char* line : {"onRecvLaunchStreamHostEvent, cmd: {", "onAuthSuccess, userID:standin-user-id",
                           "onExchangeSuccess, cirra_game_id: 1001", "launchGame", "onFirstFrameComming",
                           "onRecvExitReq", "uninitialize, cirrasdk finalized..."}) {
    EXPECT_NE(plugin_log.find(line), std::string::npos) << line << "\n" << plugin_log;
  }
  EXPECT_EQ(plugin_log.find("road-ticket"), std::string::npos);
  const std::string sdk_journal = test_support::ReadFile(dir_.File("sdk.jsonl"));
  EXPECT_NE(sdk_journal.find(R"("callback":"onAuthSuccess")"), std::string::npos) << sdk_journal;
  EXPECT_NE(sdk_journal.find(R"("callback":"onExchangeSuccess")"), std::string::npos) << sdk_journal;
  const std::string game_journal = test_support::ReadFile(dir_.File("game.jsonl"));
  EXPECT_NE(game_journal.find(R"("name":"Road Game")"), std::string::npos) << game_journal;
  ExpectThePluginProgramExitedWithZero();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The whole road with the game window program: without the game stand-in
// plug-in's journal, the launcher plug-in of the real plug-in program plays
// the launch. It starts the real CRGame, which starts and plays the game
// through the SDK stand-in with the sign-in the plug-in program stored; the
// first frame reaches the UI as consumption start. The UI's stop ends
// CRGame (on the plug-in program's SIGTERM) and the plug-in program, each
// with status 0; the plug-in program does not wait for CRGame's end.
TEST_F(LaunchRoadTest, TheGameWindowProgramPlaysTheGame) {
  SetUpRealPluginProgram();
  unsetenv("GAME_STANDIN_JOURNAL");
  // The game link's registry of this test alone.
  ASSERT_EQ(mkdir(dir_.File("run").c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", dir_.File("run").c_str(), 1);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_NO_FATAL_FAILURE(PlayGame1001WithTheRealPrograms());
  const pid_t plugin = ExpectThePluginProgramExitedWithZero();

  // The plug-in program: the launcher started CRGame, and the plug-in
  // program ended after the exit request, having sent CRGame its SIGTERM.
  const std::string plugin_log = test_support::ReadFile(PluginProgramLog());
  const std::string started = "[CRGameLauncher]started ";
  const std::size_t started_at = plugin_log.find(started);
  ASSERT_NE(started_at, std::string::npos) << plugin_log;
  const std::size_t as = plugin_log.find(" as ", started_at);
  ASSERT_NE(as, std::string::npos);
  const std::string game = std::to_string(std::stol(plugin_log.substr(as + 4)));
  std::vector<std::size_t> order;
  for (const std::string& line : {std::string("onFirstFrameComming"), std::string("onRecvExitReq"),
                                  "[CRGameLauncher]stop: SIGTERM to game program " + game + " sent",
                                  std::string("uninitialize, cirrasdk finalized...")}) {
    order.push_back(plugin_log.find(line));
    EXPECT_NE(order.back(), std::string::npos) << line << "\n" << plugin_log;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << plugin_log;
  // CRGame ended with status 0: reaped by the plug-in program (its log
  // says so) or, when that ended first, by this test, their subreaper.
  const pid_t game_pid = static_cast<pid_t>(std::stol(game));
  int game_status = -1;
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    if (test_support::ReadFile(PluginProgramLog()).find("[CRGameLauncher]game program " + game +
                                                        " ended, wait status 0") != std::string::npos) {
      return true;
    }
    return waitpid(game_pid, &game_status, WNOHANG) == game_pid && test_support::ExitedWith(game_status, 0);
  }, kExitDeadline)) << "wait status " << game_status << "\n" << test_support::ReadFile(PluginProgramLog());
  EXPECT_EQ(plugin_log.find("the game stand-in plays this launch"), std::string::npos);

  // CRGame: started and played the game with the stored sign-in, and was
  // ended by the plug-in program's SIGTERM (the sender's name is read from
  // its process, which may have ended by then).
  const std::string game_log = test_support::ReadFile(LogFolder() + "/com.brinmoor.cirra.mac.orbion.CRGame.log");
  for (const std::string& line : {std::string("start game arguments : standin-user-id 1001"),
                                  std::string("first video frame is coming in")}) {
    EXPECT_NE(game_log.find(line), std::string::npos) << line << "\n" << game_log;
  }
  EXPECT_TRUE(game_log.find("[App]sigterm, signal 15 from pid " + std::to_string(plugin)) != std::string::npos ||
              game_log.find("[App]sigterm, proc_pidinfo failed") != std::string::npos)
      << game_log;
  const std::string sdk_journal = test_support::ReadFile(dir_.File("sdk.jsonl"));
  for (const char* call : {R"("call":"startGameWithToken")", R"("call":"playGame")"}) {
    EXPECT_NE(sdk_journal.find(call), std::string::npos) << call << "\n" << sdk_journal;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The client killed while the game runs: the plug-in program ends once, by
// itself, with status 0 (it is collected here, as the orphan's new parent).
TEST_F(LaunchRoadTest, TheRealPluginProgramEndsWhenTheClientIsKilled) {
  SetUpRealPluginProgram();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  web_ = std::make_unique<JsonLineProcess>(
      std::vector<std::string>{WEBAPI_STANDIN, "--script-json", std::string("{") + kHashidsThirdId + "}"});
  auto listening = web_->WaitForLine(MemberIs("event", "listening"));
  ASSERT_TRUE(listening) << web_->StandardError();
  const std::string root = (*listening)["url"].asString();
  setenv("ORBION_WEBAPI_ROOT", root.c_str(), 1);
  setenv("ORBION_TRACE_ROOT", root.c_str(), 1);
  ui_ = std::make_unique<JsonLineProcess>(std::vector<std::string>{
      UI_STANDIN, "--script-json",
      "[" + LaunchRequest(1001, 1) +
          R"(, {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"}, {"expect": "CMD_OB2UI_CONSUMING_START_NOTIFY"},)"
          R"( {"expect": "CMD_OB2UI_GAME_END_NOTIFY"}, {"close": true}])"});
  ASSERT_TRUE(ui_->WaitForLine(MemberIs("event", "listening"))) << ui_->StandardError();
  test_support::ChildProcess client({REAL_ORBIONMAC_PATH}, dir_.File("client.out"), dir_.File("client.err"));
  ASSERT_TRUE(ui_->WaitForLine(
      [](const Json::Value& l) { return l["message"]["cmd"].asString() == "CMD_OB2UI_CONSUMING_START_NOTIFY"; },
      kExitDeadline))
      << WhatEachSideSaw();
  const pid_t plugin = ChildRunning(client.pid(), "Cirra4Orbion");
  ASSERT_GT(plugin, 0);
  client.Kill(SIGKILL);
  client.Wait(kExitDeadline);
  int status = -1;
  ASSERT_TRUE(test_support::AwaitCondition([&] { return waitpid(plugin, &status, WNOHANG) == plugin; },
                                           kExitDeadline));
  EXPECT_TRUE(test_support::ExitedWith(status, 0)) << status;
  const std::string plugin_log = test_support::ReadFile(PluginProgramLog());
  std::size_t ends = 0;
  for (std::size_t at = plugin_log.find("uninitialize, cirrasdk finalized...");
       at != std::string::npos; at = plugin_log.find("uninitialize, cirrasdk finalized...", at + 1)) {
    ++ends;
  }
  EXPECT_EQ(ends, 1u) << plugin_log;
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
