// The plug-in program end to end with the test as its client: a game that
// runs (with and without the game-id exchange), a stop after a flood of
// notices answered at once, notices sent just before a stop that reach the
// game first, each end condition of the
// flow ending the program once with its log line and status 0 (the SDK's
// start error, whose dialog must be closed by hand, in
// plugin_program_window_test.cc), the session-expired start error, SIGTERM, a missing "-ppid", and fifty quits that
// never abort.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hold_count.h"
#include "journal_lines.h"
#include "plugin_program_fixture.h"
#include "standin_jwt.h"
#include "test_support/signal_state.h"
#include "test_support/waiters.h"

namespace cirra4orbion_test {
namespace {

using orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY;
using orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY;
using orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE;
using orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE;

TEST_F(PluginProgramTest, AGameWithANameIsExchangedAnnouncedAndStoppedByTheClient) {
  Start();
  SendLaunch("Road Game");
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
  SendStop();
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
  ReadToTheEnd();
  EXPECT_TRUE(ExitsWithZero()) << Log();

  std::vector<std::string> commands;
  for (const auto& m : received_) commands.push_back(orbion_data::ob_gs::OrbionCmd_Name(m.cmd()));
  EXPECT_EQ(commands, (std::vector<std::string>{"CMD_G2O_INITED_NOTIFY", "CMD_G2O_LAUNCH_GAME_RESPONSE",
                                                "CMD_G2O_CONSUMING_START_NOTIFY", "CMD_G2O_STOP_GAME_RESPONSE",
                                                "CMD_G2O_CONSUMING_END_NOTIFY"}));
  // Signed in with the minted ticket, the platform id exchanged.
  std::vector<std::string> sdk_calls = JournalValues(sdk_journal_, "call");
  EXPECT_NE(std::find(sdk_calls.begin(), sdk_calls.end(), "loginAuthByJWT"), sdk_calls.end());
  EXPECT_NE(std::find(sdk_calls.begin(), sdk_calls.end(), "reqeustExchangeGameId"), sdk_calls.end());
  std::vector<std::string> callbacks = JournalValues(sdk_journal_, "callback");
  EXPECT_NE(std::find(callbacks.begin(), callbacks.end(), "onAuthSuccess"), callbacks.end());
  // The plug-in heard the announcement with the exchanged id and the name.
  bool announced = false;
  for (const auto& line : JournalLines(game_journal_)) {
    if (line["plugin"].asString() != "launching") continue;
    announced = true;
    EXPECT_EQ(line["game_id"].asString(), "1001");
    EXPECT_EQ(line["name"].asString(), "Road Game");
    EXPECT_NE(line["game_cmd"].asString().find("\"game_id\":\"1001\""), std::string::npos);
  }
  EXPECT_TRUE(announced);
  const std::string log = Log();
  for (const char* line : {"manager initialize, thread is main thread: 1",
                           "init crash reporter: kravik appid:a09f52b781, version:", "cirra sdk init success",
                           "onExchangeSuccess, cirra_game_id: 1001",
                           "onChannelMessage, msg: game-started",
                           "onFirstFrameComming", "onRecvExitReq", "uninitialize, cirrasdk finalized..."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Secrets show as lengths and short hashes only.
  EXPECT_NE(log.find("onAuthSuccess, token:<secret: 13 bytes, sha1 "), std::string::npos);
  EXPECT_EQ(log.find("standin-token"), std::string::npos);
  EXPECT_EQ(log.find("standin-session"), std::string::npos);
  EXPECT_EQ(log.find("road-ticket"), std::string::npos);
}

TEST_F(PluginProgramTest, AGameWithoutANameAnnouncesTheCloudGameIdWithoutAnExchange) {
  Start();
  SendLaunch("", "cg-5");
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
  SendDispatch("finish");  // the plug-in ends the game
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
  EXPECT_TRUE(ExitsWithZero()) << Log();
  std::vector<std::string> sdk_calls = JournalValues(sdk_journal_, "call");
  EXPECT_EQ(std::find(sdk_calls.begin(), sdk_calls.end(), "reqeustExchangeGameId"), sdk_calls.end());
  bool announced = false;
  for (const auto& line : JournalLines(game_journal_)) {
    if (line["plugin"].asString() != "launching") continue;
    announced = true;
    EXPECT_EQ(line["game_id"].asString(), "cg-5");
    EXPECT_FALSE(line.isMember("name"));
  }
  EXPECT_TRUE(announced);
  EXPECT_EQ(CountInLog("onGameFinished"), 1u);
}

// A client that sends its launch request again and again: each starts a
// ticket query, a sign-in and an announcement (1.7 KiB of log), so they are
// carried out in turn, a few at most in a while, the newest in place of
// one already waiting: the first and the last are, not every one.
TEST_F(PluginProgramTest, RepeatedLaunchRequestsAreCarriedOutInTurnTheNewestLast) {
  Start();
  constexpr int kLaunches = 8;
  for (int i = 1; i <= kLaunches; ++i) SendLaunch("Game " + std::to_string(i));
  auto announced = [&] {
    std::vector<std::string> names;
    for (const auto& line : JournalLines(game_journal_)) {
      if (line["plugin"].asString() == "launching") names.push_back(line["name"].asString());
    }
    return names;
  };
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    const auto names = announced();
    return !names.empty() && names.back() == "Game " + std::to_string(kLaunches);
  })) << Log();
  SendStop();
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
  ReadToTheEnd();
  EXPECT_TRUE(ExitsWithZero()) << Log();

  // Carried out in turn: the first and the newest, a few at most, each
  // signed in once. A sign-in that finishes before the plug-ins run keeps
  // only the newest announcement for them, so the announcements tell the
  // last one for sure, not the first.
  std::vector<std::string> carried_out;
  std::istringstream log(Log());
  for (std::string line; std::getline(log, line);) {
    if (line.find("onRecvLaunchStreamHostEvent, cmd: ") != std::string::npos) carried_out.push_back(line);
  }
  ASSERT_GE(carried_out.size(), 2u) << Log();
  EXPECT_LE(carried_out.size(), 4u) << "launches carried out";
  EXPECT_NE(carried_out.front().find("\"Game 1\""), std::string::npos) << carried_out.front();
  EXPECT_NE(carried_out.back().find("\"Game " + std::to_string(kLaunches) + "\""), std::string::npos)
      << carried_out.back();
  const std::vector<std::string> calls = JournalValues(sdk_journal_, "call");
  EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "loginAuthByJWT")), carried_out.size())
      << "a sign-in for each launch carried out, none for those it replaced";
  const auto names = announced();
  EXPECT_LE(names.size(), carried_out.size());
  EXPECT_EQ(names.back(), "Game " + std::to_string(kLaunches));
  // The launches' budget held them, and said so at the program's end.
  const std::optional<orbion_platform::Holds> holds = orbion_platform::ReadHolds(Log(), "[PacedCall]launch");
  ASSERT_TRUE(holds) << Log();
  EXPECT_GT(holds->times, 0u);
}

// The 16 bytes of the client's notice `i`: "n" and its number.
std::string NoticeBytes(std::size_t i) {
  const std::string number = std::to_string(i);
  return "n" + std::string(15 - std::min<std::size_t>(15, number.size()), '0') + number;
}

// The number after the first `prefix` in `text` (0 without one).
std::size_t NumberAfter(const std::string& text, const std::string& prefix) {
  const std::size_t at = text.find(prefix);
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + prefix.size(), nullptr, 10);
}

// An ordinary client in a game: 2 MiB of 16-byte dispatch notices, written
// at once into a large send buffer, then a stop once the program has begun
// to take them in. Nothing held it: the library read past the notices as
// their bytes paid for it and answered the stop as it read it, and the
// program's pump never kept an event waiting. (A pump that waited after a
// flood kept the stop behind every notice: 13 to 15 s.) What came before
// the stop went to the game in order, up to the part of the flood a pump
// hands over ahead of the exit request; the library dropped the rest as
// the program ended, and said how many.
TEST_F(PluginProgramTest, AStopAfterAFloodOfNoticesInAGameIsAnsweredAtOnce) {
  // A line for each notice and event would cost the program more than the
  // notices do.
  unsetenv("STREAMCORE_JOURNAL");
  Start();
  SendLaunch();
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
  // 4 MiB asked, 8 MiB given where the system allows it.
  const int send_buffer = 4 << 20;
  ::setsockopt(client_.fd(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  std::string stream;
  std::size_t sent = 0;
  while (stream.size() < (2u << 20)) {
    orbion_data::ob_gs::GSOrbionMessage notice;
    notice.set_cmd(orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY);
    notice.mutable_dispatch_info_notify()->set_msg(NoticeBytes(sent++));
    stream += test_support::Frame(notice.SerializeAsString());
  }
  bool written = false;
  std::thread writer([&] { written = client_.WriteAll(stream); });
  // The stop once the program has begun to take the flood in (a pump's
  // part of it reached the game), with most of the flood still before it.
  bool after_the_stop = false;
  EXPECT_TRUE(test_support::AwaitCondition([&] { return NoticesThatReachedTheGame(&after_the_stop).size() >= 4096; }));
  writer.join();
  EXPECT_TRUE(written);
  SendStop();
  // The answer, then the program's last word.
  EXPECT_TRUE(ReadUntil(CMD_G2O_STOP_GAME_RESPONSE)) << "the stop's answer";
  EXPECT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << "the consumption's end";
  ReadToTheEnd();
  EXPECT_TRUE(ExitsWithZero()) << Log();
  EXPECT_EQ(CountInLog("onRecvExitReq"), 1u) << Log();

  const auto pump = Holds(kPumpHolds);
  ASSERT_TRUE(pump) << Log();
  EXPECT_EQ(pump->times, 0u) << "the pump kept the library's events waiting";
  const auto reading = Holds(kReadingHolds);
  ASSERT_TRUE(reading) << Errors();
  EXPECT_EQ(reading->times, 0u) << "the library left the client's socket unread";
  const std::vector<std::string> reached = NoticesThatReachedTheGame(&after_the_stop);
  EXPECT_FALSE(after_the_stop);
  for (std::size_t i = 0; i < reached.size(); ++i) ASSERT_EQ(reached[i], NoticeBytes(i)) << "in order";
  EXPECT_GE(reached.size(), 4096u) << "a pump's part went ahead of the exit request";
  EXPECT_EQ(reached.size() + NumberAfter(Errors(), "[streamcore] "), sent) << "the rest dropped and counted";
}

// An ordinary client in a game sends 20 notices, then a stop 20 ms later:
// all 20 reach the game, in order, before the plug-ins are stopped (the
// end ran ahead of them on the main queue, and the library handed over
// the exit request ahead of notices not yet pumped: 0 of 20 reached it in
// five runs of eight). Nothing held the client.
TEST_F(PluginProgramTest, NoticesSentBeforeAStopReachTheGameBeforeItEnds) {
  Start();
  SendLaunch();
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("notice " + std::to_string(i));
    SendDispatch(sent.back());
  }
  // The client's own pace (only the client waits on it).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SendStop();
  ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
  ReadToTheEnd();
  EXPECT_TRUE(ExitsWithZero()) << Log();
  bool after_the_stop = false;
  EXPECT_EQ(NoticesThatReachedTheGame(&after_the_stop), sent);
  EXPECT_FALSE(after_the_stop);
  const auto pump = Holds(kPumpHolds);
  const auto reading = Holds(kReadingHolds);
  ASSERT_TRUE(pump && reading) << Log() << Errors();
  EXPECT_EQ(pump->times, 0u);
  EXPECT_EQ(reading->times, 0u);
  EXPECT_EQ(Errors().find("[streamcore] "), std::string::npos) << "nothing dropped";
}

// Each way the flow ends: the program quits once, with the condition's log
// line, tells the client the consumption ended and exits with status 0.
TEST_F(PluginProgramTest, EveryEndConditionQuitsOnceWithStatusZero) {
  struct Case {
    const char* name;
    std::string streamcore;
    std::string sdk;
    std::function<void(PluginProgramTest&)> act;
    const char* line;
  } cases[] = {
      {"sign-in error", "", R"({"auth": {"accepted_tickets": ["another"]}})",
       [](PluginProgramTest& t) { t.SendLaunch(); }, "onAuthError"},
      {"exchange error", "", R"({"exchange": {"games": {}}})", [](PluginProgramTest& t) { t.SendLaunch(); },
       "onExchangeError, module: 2, errorCode: 20201, subCode: 0"},
      {"launch failure", R"({"launch": {"result": 3}})", "", [](PluginProgramTest& t) { t.SendLaunch(); },
       "onRecvGameLaunchRetEvent, result: 0"},
      {"system state 0", "", "", [](PluginProgramTest& t) { t.client_.Close(); }, "onSystemStateChanged, state: 0"},
      {"exit request", "", "",
       [](PluginProgramTest& t) {
         t.SendLaunch();
         ASSERT_TRUE(t.ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY));
         t.SendStop();
       },
       "onRecvExitReq"},
      {"launch request failed", R"({"launch_request_result": 1})", "", [](PluginProgramTest& t) { t.SendLaunch(); },
       "onRecvLaunchStreamHostEvent, cmd: {"},
      {"ticket query refused", R"({"ticket": {"code": 4}})", "", [](PluginProgramTest& t) { t.SendLaunch(); },
       "onRecvLaunchStreamHostEvent, cmd: {"},
      {"empty ticket", R"({"ticket": {"ticket": ""}})", "", [](PluginProgramTest& t) { t.SendLaunch(); },
       "going to exit on manager"},
      {"stream-host launch refused", R"({"launch": {"code": 9}})", "", [](PluginProgramTest& t) { t.SendLaunch(); },
       "onStreamHostInited, call launchGame failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("STREAMCORE_SCENARIO");
    unsetenv("CIRRASDK_SCENARIO");
    UseScenarios(c.streamcore, c.sdk);
    received_.clear();
    std::remove(sdk_journal_.c_str());
    Start();
    c.act(*this);
    if (std::string(c.name) != "system state 0") {
      EXPECT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
      ReadToTheEnd();
    }
    EXPECT_TRUE(ExitsWithZero()) << Log();
    EXPECT_GE(CountInLog(c.line), 1u) << Log();
    EXPECT_EQ(CountInLog("uninitialize, cirrasdk finalized..."), 1u) << Log();
    if (std::string(c.name) == "empty ticket") {
      std::vector<std::string> calls = JournalValues(sdk_journal_, "call");
      EXPECT_EQ(std::find(calls.begin(), calls.end(), "loginAuthByJWT"), calls.end());
    }
    client_.Close();
  }
}

TEST_F(PluginProgramTest, ASessionExpiredInitErrorKeepsItRunningAndSigtermNamesTheSender) {
  UseScenarios("", R"({"init": {"error": {"module": 1, "code": 5, "sub_code": 22001}}})");
  Start();
  ASSERT_TRUE(test_support::AwaitCondition([&] { return CountInLog("sdk init error dialog") > 0; })) << Log();
  ::kill(program_->pid(), SIGTERM);
  EXPECT_TRUE(ExitsWithZero()) << Log();
  EXPECT_EQ(CountInLog("going to exit on manager"), 0u);
  EXPECT_EQ(
      CountInLog("[App]sigterm, signal 15 from pid " + std::to_string(getpid()) + ", proc_name: " + test_support::OwnProcessName()),
      1u)
      << Log();
}

TEST_F(PluginProgramTest, WithoutPpidItLeavesAtOnce) {
  Start({"-x", "1", "-ppid"}, false);
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_NE(test_support::ReadFile(dir_.File("program.err")).find("going to exit"), std::string::npos);
  EXPECT_TRUE(JournalValues(streamcore_journal_, "call").empty()) << "the flow manager never started";
}

// A quit stops the pump's thread and the libraries' threads before the
// process ends: a thread still running at exit would abort it.
// Fifty quits in five batches of ten: each batch is a test process of its
// own, with its own time limit, since every run starts the program anew.
class PluginProgramQuitTest : public PluginProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(PluginProgramQuitTest, TenQuitsNeverAbort) {
  for (int run = GetParam() * 10; run < (GetParam() + 1) * 10; ++run) {
    SCOPED_TRACE(run);
    received_.clear();
    Start();
    if (run % 2 == 0) {
      client_.Close();
    } else {
      SendLaunch();
      ASSERT_TRUE(ReadUntil(CMD_G2O_LAUNCH_GAME_RESPONSE));
      SendStop();
      ReadToTheEnd();
    }
    ASSERT_TRUE(ExitsWithZero()) << Log();
    client_.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, PluginProgramQuitTest, ::testing::Range(0, 5));

}  // namespace
}  // namespace cirra4orbion_test
