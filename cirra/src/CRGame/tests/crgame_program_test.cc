// The real window program as a child process, its parent played by
// tools/crgame-parent-standin over the real link and its SDK by the SDK
// stand-in (scenario and journal): the hello, a start whose every status
// reaches the parent in order, the exit report, play with the first frame
// and channel data, a start without stored ids, the one retry of a refused
// start, SIGTERM, the parent's end, a refused link and a parent already gone;
// the main thread's priority as the kernel has it and the log names it;
// its crash reporter against the report service's stand-in; and what
// parents' byte streams cost it.


#include <gtest/gtest.h>
#include <signal.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crgame_program_fixture.h"
#include "hold_count.h"
#include "cost_expectations.h"
#include "link_cost.h"
#include "peer_streams.h"

namespace crgame_program_test {
namespace {

TEST_F(CRGameProgramTest, EveryStartStatusReachesTheParentInOrderAndTheExitReportEndsTheLink) {
  StoreSignIn();
  UseScenario(R"({"start": {"attempts": [[
      {"status": 11, "context": {"code": 0}},
      {"status": 12, "context": {"code": 0, "progress": 50}},
      {"status": 21, "context": {"code": 0, "instanceId": "inst-1", "nested": {"list": [1, "two"]}}},
      {"status": 33, "context": {"code": 7, "errorCode": 7, "subCode": 8, "errorModule": 1}}]]}})");
  StartParent(kStartScript);
  StartGameUnderParent();
  ASSERT_TRUE(WaitReceived(6));
  EXPECT_TRUE(ExitsWithZero());

  const auto hello = ReceivedLines(1);
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0]["payload"]["pid"].asInt(), game_->pid());
  EXPECT_EQ(ReportedStatuses(), (std::vector<int>{11, 12, 21, 33}));
  const auto reports = ReceivedLines(5);
  EXPECT_EQ(reports[2]["payload"]["context"]["instanceId"].asString(), "inst-1");
  EXPECT_EQ(reports[2]["payload"]["context"]["nested"]["list"][1].asString(), "two");
  EXPECT_EQ(reports[3]["payload"]["context"]["subCode"].asInt(), 8);
  const auto exit = ReceivedLines(6);
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_EQ(exit[0]["payload"]["pid"].asInt(), game_->pid());
  EXPECT_EQ(exit[0]["payload"]["reason"].asInt(), 0);

  // Started once with the stored ids and token (the token by its length).
  EXPECT_EQ(CallCount("startGameWithToken"), 1u);
  for (const auto& line : JournalLines()) {
    if (line["call"].asString() != "startGameWithToken") continue;
    EXPECT_EQ(line["userId"].asString(), "u-7") << line;
    EXPECT_EQ(line["openId"].asString(), "open-7") << line;
    EXPECT_EQ(line["gameID"].asInt(), 1001) << line;
    EXPECT_EQ(line["cmdLine"].asString(), "run") << line;
  }
  for (const char* text : {"didConnectToServer", "start game arguments : u-7 1001 run", "onGameStatusChanged, 33",
                           "quitGame", "[AppDelegate]applicationWillTerminate"}) {
    EXPECT_TRUE(LogHas(text)) << text;
  }
  EXPECT_FALSE(LogHas("token-7"));
}

TEST_F(CRGameProgramTest, PlayChannelDataAndScheduleThenSigtermEndsWithoutAnExitReport) {
  StoreSignIn();
  UseScenario(R"({"channel_reply": {"code": 0, "reply": "pong"}})");
  StartParent(std::string(R"([{"expect": {"cmd": 1}},
    {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Road Game"}}}},
    {"expect": {"cmd": 5, "status_id": 21}},
    {"send": {"cmd": 11, "payload": {"play": true}}},
    {"expect": {"cmd": 5, "status_id": 32}},
    {"send": {"cmd": 12, "payload": {"msg_info": {"data": {"$data": "cGluZw=="}, "size": 4}}}},
    {"expect": {"cmd": 5, "status_id": 215}},
    {"send": {"cmd": 12, "payload": {"msg_info": {"data": {"$data": "cGluZw=="}, "size": 9}}}},
    {"send": {"cmd": 7, "payload": true}},
    {"expect": {"cmd": 5, "status_id": 21}}])"));
  StartGameUnderParent();
  ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "done"), kExitDeadline));
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());

  const auto statuses = ReportedStatuses();
  const auto at = [&](int status) { return std::find(statuses.begin(), statuses.end(), status) - statuses.begin(); };
  EXPECT_LT(at(31), at(32));
  EXPECT_LT(at(32), at(215));
  EXPECT_TRUE(ReceivedLines(6).empty());
  EXPECT_EQ(CallCount("playGame"), 1u);
  // Channel data goes on as it came; a size beyond the data is refused here.
  std::vector<int> lengths;
  for (const auto& line : JournalLines()) {
    if (line["call"].asString() == "sendChannelData" && line["channel"].asInt() == 12) {
      lengths.push_back(line["len"].asInt());
    }
  }
  EXPECT_EQ(lengths, (std::vector<int>{4}));
  EXPECT_TRUE(LogHas("dispatchGsMsg2StreamHost, size 9 does not fit 4 bytes of data"));
  EXPECT_EQ(CallCount("scheduleGame"), 1u);
  EXPECT_TRUE(LogHas("first video frame is coming in"));
  EXPECT_TRUE(LogHas("[App]sigterm, signal 15 from pid " + std::to_string(getpid())));
  EXPECT_FALSE(LogHas("[AppDelegate]applicationWillTerminate"));
}

TEST_F(CRGameProgramTest, AStartWithoutStoredIdsIsRefusedWithCommandFour) {
  struct Case {
    bool user, open;
    const char* gameInfo;
  };
  const Case cases[] = {
      {false, true, R"({"game_id": 1001})"},
      {true, false, R"({"game_id": 1001})"},
      {true, true, R"({"name": "No Id"})"},
  };
  for (const auto& c : cases) {
    StoreSignIn(c.user, c.open);
    StartParent(std::string(R"([{"expect": {"cmd": 1}}, {"send": {"cmd": 2, "payload": {"game_info": )") +
                c.gameInfo + "}}}]");
    StartGameUnderParent();
    ASSERT_TRUE(WaitReceived(4)) << c.gameInfo;
    const auto refused = ReceivedLines(4);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["payload"], Json::Value(true));
    EXPECT_TRUE(LogHas("start game error : ")) << c.gameInfo;
    game_->Kill(SIGTERM);
    EXPECT_TRUE(ExitsWithZero());
    EXPECT_EQ(CallCount("startGameWithToken"), 0u) << c.gameInfo;
    EXPECT_TRUE(ReceivedLines(5).empty());
  }
}

TEST_F(CRGameProgramTest, ARefusedStartIsRetriedOnceUnlessTheSignInExpired) {
  struct Case {
    const char* attempts;
    int awaited;
    std::vector<int> reported;
    size_t retries;
  };
  const Case cases[] = {
      {R"([[{"status": 4, "context": {"code": 1, "subCode": 21}}], [{"status": 4, "context": {"code": 1, "subCode": 21}}]])",
       4, {4}, 1},
      {R"([[{"status": 4, "context": {"code": 1, "subCode": 21}}], [{"status": 21, "context": {"code": 0}}]])",
       21, {21}, 1},
      {R"([[{"status": 4, "context": {"code": 1, "subCode": 22001}}]])", 4, {4}, 0},
  };
  for (const auto& c : cases) {
    StoreSignIn();
    std::filesystem::remove(sdk_journal_);
    UseScenario(std::string(R"({"start": {"attempts": )") + c.attempts + "}}");
    StartParent(kStartScript);
    StartGameUnderParent();
    ASSERT_TRUE(WaitReceived(5, c.awaited)) << c.attempts;
    game_->Kill(SIGTERM);
    EXPECT_TRUE(ExitsWithZero());
    EXPECT_EQ(ReportedStatuses(), c.reported) << c.attempts;
    EXPECT_EQ(CallCount("startGameWithToken"), 1u) << c.attempts;
    EXPECT_EQ(CallCount("startGame"), c.retries) << c.attempts;
  }
}

TEST_F(CRGameProgramTest, ASecondStartCommandStartsTheGameAgainWithTheSameSdk) {
  StoreSignIn();
  StartParent(std::string(R"([{"expect": {"cmd": 1}},
    {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "name": "Road Game"}}}},
    {"expect": {"cmd": 5, "status_id": 21}},
    {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1002, "name": "Next Game"}}}},
    {"expect": {"cmd": 5, "status_id": 21}}])"));
  StartGameUnderParent();
  ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "done"), kExitDeadline));
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_EQ(CallCount("initWithListener"), 1u);
  EXPECT_EQ(CallCount("uninit"), 0u);
  EXPECT_EQ(CallCount("startGameWithToken"), 2u);
  std::vector<int> games;
  for (const auto& line : JournalLines()) {
    if (line["call"].asString() == "startGameWithToken") games.push_back(line["gameID"].asInt());
  }
  EXPECT_EQ(games, (std::vector<int>{1001, 1002}));
}

TEST_F(CRGameProgramTest, TheParentsEndEndsTheGame) {
  StoreSignIn();
  StartParent(R"([{"expect": {"cmd": 1}}])");
  StartGameUnderParent();
  ASSERT_TRUE(WaitReceived(1));
  parent_->process().Kill(SIGKILL);
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_TRUE(LogHas("didDisConnectFromServer"));
}

TEST_F(CRGameProgramTest, ProgramsThatCanNeverBeReachedEndWithTheirReason) {
  // A registry folder open to others is refused by the link.
  ::mkdir(dir_.File("run/cirraipc").c_str(), 0700);
  ::chmod(dir_.File("run/cirraipc").c_str(), 0777);
  struct Case {
    std::vector<std::string> args;
    const char* line;  // "" for none
  };
  // Beyond any pid this machine hands out: a parent already gone.
  long pid_max = 4194304;
  if (std::ifstream limit("/proc/sys/kernel/pid_max"); limit) limit >> pid_max;
  const Case cases[] = {
      {{"-ppid", std::to_string(getpid())}, "[App]command link refused: "},
      {{"-ppid", std::to_string(pid_max + 1)}, "[AppDelegate]appTerminated"},
      {{"-ppid", "not-a-pid"}, "[AppDelegate]appTerminated"},
      {{"-x"}, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log_path_);
    std::vector<std::string> argv{CRGAME_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    game_ = std::make_unique<test_support::ChildProcess>(argv, dir_.File("game.out"), dir_.File("game.err"));
    EXPECT_TRUE(ExitsWithZero()) << c.line;
    if (*c.line != '\0') {
      EXPECT_TRUE(LogHas(c.line)) << c.line;
    }
    EXPECT_TRUE(LogHas("aServerIdString is null")) << c.line;
  }
}

// The policy and nice value of a thread as /proc tells them.
std::pair<int, int> KernelPolicyAndNice(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> field;  // from the state on (field 3)
  for (std::string f; fields >> f;) field.push_back(f);
  if (field.size() < 39) return {-1, 99};
  return {std::stoi(field[38]), std::stoi(field[16])};  // fields 41 and 19
}

// The main thread asks for the highest priority the soft RLIMIT_NICE allows
// (nice values down to 20 - limit; none lower where that is not below the
// one it has), and its log says what it got, as the kernel has it. The
// program's other threads do not take it.
TEST_F(CRGameProgramTest, TheMainThreadsPriorityIsTheOneItsLogNames) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NICE, &limit), 0);
  const int lowestAllowed = limit.rlim_cur >= 40 ? -20 : 20 - static_cast<int>(limit.rlim_cur);
  StoreSignIn();
  StartParent(kStartScript);
  StartGameUnderParent();
  const std::string line = "[App]main thread priority: policy ";
  std::string logged;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    const std::string log = Log();
    const size_t at = log.find(line);
    if (at == std::string::npos) return false;
    logged = log.substr(at + line.size(), log.find('\r', at) - at - line.size());
    return true;
  }, kExitDeadline)) << Log();
  const std::map<int, std::string> policies = {{0, "SCHED_OTHER"}, {1, "SCHED_FIFO"}, {2, "SCHED_RR"}};
  const auto [policy, nice] = KernelPolicyAndNice(game_->pid(), game_->pid());
  ASSERT_EQ(policies.count(policy), 1u) << policy;
  const size_t was_at = logged.find(" (was ");
  ASSERT_NE(was_at, std::string::npos) << logged;
  EXPECT_EQ(logged.substr(0, was_at), policies.at(policy) + ", nice " + std::to_string(nice)) << logged;
  const int was = std::stoi(logged.substr(was_at + 6));
  EXPECT_EQ(nice, std::min(was, lowestAllowed)) << logged;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(game_->pid()) + "/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (tid == game_->pid()) continue;
    const auto [otherPolicy, other] = KernelPolicyAndNice(game_->pid(), tid);
    if (otherPolicy < 0) continue;  // a thread that ended meanwhile
    EXPECT_TRUE(other == was || other == 0) << "thread " << tid << " at nice " << other;
  }
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

// The program's reporter speaks for it under its own id: its start-up
// summary reaches the service, and so does the report of its crash, which
// it dies of (on Qt's offscreen platform; crgame_window_crash_test.cc has it
// on a real X server).
TEST_F(CRGameProgramTest, ItsReporterSendsItsStartAndItsCrashUnderItsOwnId) {
  // The game is ready (21): the first status that names the instance.
  SendsItsStartAndItsCrashUnderItsOwnId(kStartScript, 21);
}

// What a parent's byte streams cost the program, measured from outside it
// (link_cost.h): the goal is about 1 s of processor time for 16 MiB
// received, at most 64 MiB more memory at the peak and about 1 MiB written
// to the log, standard error and output. Held with the cost tests'
// margins for a busy machine (cost_expectations.h), each stream counted as
// 4 MiB at least. Once 8-byte packets without an archive cost 36
// to 41 s and 180 MiB of log, statuses of one shared UTF-16 text 30 s and
// 270 MiB more memory, 4,000 alert commands 38 s and 2.5 GB, and alerts of
// 1,000,000-character texts 3 s and 71 MiB (the one shown).
TEST_F(CRGameProgramTest, AParentsByteStreamsCostWithinTheGoal) {
  const char* own_options = std::getenv("ASAN_OPTIONS");
  const std::optional<std::string> own_sanitizer_options =
      own_options != nullptr ? std::optional<std::string>(own_options) : std::nullopt;
  crgame_cost::RunOptions options;
  crgame_cost::KeepSanitizerQuarantineSmall(options);
  constexpr std::size_t kStreamBytes = 4u << 20;
  options.program = CRGAME_PATH;
  options.patience = std::chrono::seconds(300);
  options.folder = dir_.path();
  for (const char* key : {"no-archive-every", "utf16-shared", "alert-4000", "at-budget", "alert-large"}) {
    const std::optional<crgame_cost::Stream> stream = crgame_cost::MakeStream(key, kStreamBytes);
    ASSERT_TRUE(stream) << key;
    SCOPED_TRACE(stream->title);
    StoreSignIn(stream->signed_in, stream->signed_in);
    const crgame_cost::Cost cost = crgame_cost::MeasureStream(options, stream->reader, stream->pieces, stream->pace);
    crgame_cost::ExpectWithinTheGoal(cost, key, true, 0, dir_.File("program.err"), kStreamBytes);
  }
  const char* after = std::getenv("ASAN_OPTIONS");
  EXPECT_EQ(after != nullptr ? std::optional<std::string>(after) : std::nullopt, own_sanitizer_options)
      << "the program's settings stay the program's";
}

// The program's runs under a stream sent one piece at a time.
crgame_cost::RunOptions PacedRunOptions(const std::string& folder) {
  crgame_cost::RunOptions options;
  options.program = CRGAME_PATH;
  options.patience = std::chrono::seconds(300);
  options.folder = folder;
  // What the SDK stand-in journals is not the program's cost.
  options.environment["CIRRASDK_JOURNAL"] = std::nullopt;
  crgame_cost::KeepSanitizerQuarantineSmall(options);
  return options;
}

// Streams sent one packet at a time, a dear command repeated just slower
// than its pacing, and starts whose payload the program keeps while they
// wait, held to the goal with the same margins (cost_expectations.h): the
// goal's time is 2% of a core over the time a stream was sent when that is
// more than its bytes allow, and its log 1 MiB for an hour. Once 8-byte
// packets 0.5 ms apart cost 0.46 to 0.83 s in 5 s, play commands 0.21 s
// apart made a game window each (369 KiB of log in 31.5 s), and each
// waiting start held a copy of its payload outside the link's bound
// (131 MiB more for starts each referring 32 times to one text of
// 1,040,000 characters).
TEST_F(CRGameProgramTest, APeersPacedStreamsAndKeptStartsCostWithinTheGoal) {
  // A session's start and a few plays write their own lines.
  constexpr std::uint64_t kSessionLines = 16 << 10;
  const std::string link = "[LinkPace]cirraipc" + std::to_string(::getpid());
  const struct {
    const char* key;
    std::size_t bytes;  // its size, or its share of 16 MiB of a paced stream's time
    bool timed;         // the game the stream plays costs its own time
    // The budget that holds the stream whatever the machine's speed (the
    // link's floods cost its burst or more only on a busy machine or a
    // slow build: their holds are shown, not held to).
    std::string held;
  } cases[] = {
      // 15 s: long enough that the link's burst (half a second) is a
      // small part of what the stream may cost unpaced.
      {"no-archive-0.5ms", 48u << 20, true, ""},
      {"channel-2ms", 16u << 20, true, ""},
      {"play-210ms", 4u << 20, false, "[PacedCall]play"},
      {"start-shared", 16u << 20, true, ""},
  };
  const crgame_cost::RunOptions options = PacedRunOptions(dir_.path());
  for (const auto& c : cases) {
    const std::optional<crgame_cost::Stream> stream = crgame_cost::MakeStream(c.key, c.bytes);
    ASSERT_TRUE(stream) << c.key;
    SCOPED_TRACE(stream->title);
    StoreSignIn(stream->signed_in, stream->signed_in);
    const crgame_cost::Cost cost = crgame_cost::MeasureStream(options, stream->reader, stream->pieces, stream->pace);
    crgame_cost::ExpectWithinTheGoal(cost, c.key, c.timed, kSessionLines, dir_.File("program.err"));
    // What held the flood.
    const std::string log = test_support::ReadFile(crgame_cost::ProgramLogPath());
    for (const std::string& place : {link, std::string("[PacedCall]start"), std::string("[PacedCall]play")}) {
      const std::optional<orbion_platform::Holds> holds = orbion_platform::ReadHolds(log, place);
      ASSERT_TRUE(holds) << place << " told nothing";
      std::printf("[ %s ] %s held %llu times for %.3f ms\n", c.key, place.c_str(),
                  static_cast<unsigned long long>(holds->times), static_cast<double>(holds->total.count()) / 1e6);
      if (place == c.held) {
        EXPECT_GT(holds->times, 0u) << place;
      }
    }
  }
}

// An ordinary parent's commands are answered at once: a start and a play
// each second, a start after a drip of schedules, and one after a flood of
// starts whose payload does not decode (refused with the link's line,
// charged to nothing). Shown by what the program tells of its holds when
// it ends: the link never held the parent's connection, and the dear
// commands never kept a start or a play for later (the dear commands' one
// budget made the fifth of a session wait for 6 s, the next ones 10 s
// each). The schedules, 500 a second, are a flood of their own kind: they
// were held.
TEST_F(CRGameProgramTest, AnOrdinaryParentsCommandsAreAnsweredAtOnce) {
  using std::chrono::microseconds;
  constexpr std::uint32_t kSchedule = 7, kStart = 2;
  const struct {
    const char* name;
    crgame_cost::Stream stream;
    bool schedules_held;
  } cases[] = {
      {"a start and a play each second", crgame_cost::StartAndPlayCycles(4, microseconds(500000), 2, 4), false},
      {"a start after schedules", crgame_cost::StartAfterEmptyCommands(kSchedule, 300, microseconds(2000)), true},
      {"a start after starts that do not decode", crgame_cost::StartAfterEmptyCommands(kStart, 1000, microseconds(1000)),
       false},
  };
  const crgame_cost::RunOptions options = PacedRunOptions(dir_.path());
  const std::string link_place = "[LinkPace]cirraipc" + std::to_string(::getpid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSignIn(c.stream.signed_in, c.stream.signed_in);
    const crgame_cost::Cost cost =
        crgame_cost::MeasureStream(options, c.stream.reader, c.stream.pieces, c.stream.pace, c.stream.timed);
    ASSERT_TRUE(cost.failure.empty()) << cost.failure;
    ASSERT_TRUE(cost.finished) << cost.cut;
    ASSERT_EQ(cost.answer_seconds.size(), c.stream.timed.size());
    std::printf("[ %s ] answers after", c.name);
    for (double answer : cost.answer_seconds) std::printf(" %.1f", answer * 1000);
    std::printf(" ms\n");
    for (std::size_t i = 0; i < cost.answer_seconds.size(); ++i) {
      EXPECT_GE(cost.answer_seconds[i], 0) << "command " << i << " was never answered";
    }
    const std::string log = test_support::ReadFile(crgame_cost::ProgramLogPath());
    for (const std::string& place : {link_place, std::string("[PacedCall]start"), std::string("[PacedCall]play"),
                                    std::string("[PacedCall]schedule")}) {
      const std::optional<orbion_platform::Holds> holds = orbion_platform::ReadHolds(log, place);
      ASSERT_TRUE(holds) << place << " told nothing";
      std::printf("[ %s ] %s held %llu times for %.3f ms\n", c.name, place.c_str(),
                  static_cast<unsigned long long>(holds->times), static_cast<double>(holds->total.count()) / 1e6);
      if (place == "[PacedCall]schedule" && c.schedules_held) {
        EXPECT_GT(holds->times, 0u) << place << ": a flood of them";
      } else {
        EXPECT_EQ(holds->times, 0u) << place;
      }
    }
  }
}

}  // namespace
}  // namespace crgame_program_test
