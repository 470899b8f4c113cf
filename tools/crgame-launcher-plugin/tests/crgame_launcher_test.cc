// The launcher against a real child program that speaks the game
// program's side of the link.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CREventNames.h"
#include "crgame_launcher.h"
#include "launcher_rules.h"
#include "line_budget.h"
#include "payload_json.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace crgame_launcher {
namespace {

using Dict = Value::Dictionary;

class Posts {
 public:
  CRGameLauncher::Post sink() {
    return [this](const std::string& name, const std::optional<Dict>& context) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.push_back({name, context});
      }
      changed_.notify_all();
    };
  }
  std::optional<Post> WaitFor(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Post> found;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& p : posts_)
        if (p.name == name) found = p;
      return found.has_value();
    });
    return found;
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& p : posts_) names.push_back(p.name);
    return names;
  }
  std::size_t Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& p : posts_) n += p.name == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Post> posts_;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("FAKE_CRGAME_JOURNAL", journal_.c_str(), 1);
    unsetenv("FAKE_CRGAME_AFTER_PLAY");
  }
  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "FAKE_CRGAME_JOURNAL", "FAKE_CRGAME_AFTER_PLAY"}) unsetenv(name);
  }

  // The lines the child wrote so far.
  std::vector<Json::Value> Journal() {
    std::vector<Json::Value> lines;
    std::ifstream in(journal_);
    std::string text;
    while (std::getline(in, text)) {
      Json::Value line;
      std::string error;
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      if (reader->parse(text.data(), text.data() + text.size(), &line, &error)) lines.push_back(line);
    }
    return lines;
  }
  // The first journal line of command `cmd`, waiting for it.
  std::optional<Json::Value> WaitForCommand(unsigned cmd) {
    std::optional<Json::Value> found;
    test_support::AwaitCondition([&] {
      for (const auto& line : Journal())
        if (line.isMember("cmd") && line["cmd"].asUInt() == cmd) found = line;
      return found.has_value();
    });
    return found;
  }
  static bool Gone(pid_t pid) { return kill(pid, 0) != 0; }

  test_support::TempDir dir_{"launcher-run"};
  std::string journal_ = dir_.File("game.jsonl");
  Posts posts_;
  CRGameLauncher::Log log_ = [](const char*, const std::string&) {};
};

const Dict kLaunch{{"game_id", "1001"}, {"game_cmd", "run"}, {"name", "G"}};

TEST_F(LauncherTest, StartsTheGameRelaysAndEndsItOnStop) {
  CRGameLauncher launcher(FAKE_CRGAME, posts_.sink(), log_);
  ASSERT_TRUE(launcher.Launch(kLaunch));
  ASSERT_TRUE(posts_.WaitFor(CIRRA_EVENT_FIRST_FRAME_COMMING));
  ASSERT_TRUE(WaitForCommand(11)) << "the play command is written after the start command";
  auto lines = Journal();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0]["argv"][1].asString(), "-ppid");
  EXPECT_EQ(lines[0]["argv"][2].asString(), std::to_string(getpid()));
  EXPECT_EQ(lines[1]["cmd"].asUInt(), 2u);
  EXPECT_EQ(lines[1]["payload"]["game_info"]["game_id"].asInt(), 1001);
  EXPECT_EQ(lines[1]["payload"]["game_info"]["name"].asString(), "G");
  EXPECT_EQ(lines[2]["cmd"].asUInt(), 11u);
  EXPECT_TRUE(lines[2]["payload"]["play"].asBool());

  launcher.StreamHostMessage({{"data", Value::DataOf("ping")}, {"size", 4}});
  auto channel_data = WaitForCommand(12);
  ASSERT_TRUE(channel_data);
  EXPECT_EQ((*channel_data)["payload"]["msg_info"]["data"]["$data"].asString(), "cGluZw==");
  EXPECT_EQ((*channel_data)["payload"]["msg_info"]["size"].asInt(), 4);
  auto channel = posts_.WaitFor(CIRRA_EVENT_CHANNEL_MSG);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->context, (Dict{{"data", "ping"}, {"size", 4}}));

  EXPECT_FALSE(launcher.Launch(kLaunch)) << "one game per launcher";
  pid_t pid = launcher.game_pid();
  launcher.Stop();
  launcher.WaitUntilStopped();
  EXPECT_TRUE(Gone(pid)) << "ended and reaped when the stop is done";
  EXPECT_EQ(posts_.Names(), (std::vector<std::string>{CIRRA_EVENT_GAME_STARTED, CIRRA_EVENT_FIRST_FRAME_COMMING,
                                                      CIRRA_EVENT_CHANNEL_MSG}))
      << "the first frame once; nothing after the stop";
}

// Stream-host messages handed over in one go reach the game program in one
// write, asked for once after them (each was a write of its own), in
// order; a write asked for after the launcher went does nothing.
TEST_F(LauncherTest, MessagesHandedOverTogetherGoOutInOneWrite) {
  std::vector<std::function<void()>> deferred;
  auto defer = [&deferred](std::function<void()> call) { deferred.push_back(std::move(call)); };
  auto launcher = std::make_unique<CRGameLauncher>(FAKE_CRGAME, posts_.sink(), log_, defer);
  ASSERT_TRUE(launcher->Launch(kLaunch));
  ASSERT_TRUE(posts_.WaitFor(CIRRA_EVENT_GAME_STARTED));
  ASSERT_TRUE(WaitForCommand(11));
  for (const char* data : {"one", "two", "three"}) {
    launcher->StreamHostMessage({{"data", Value::DataOf(data)}, {"size", static_cast<int>(std::strlen(data))}});
  }
  ASSERT_EQ(deferred.size(), 1u) << "one write for the three";
  for (auto& call : std::exchange(deferred, {})) call();
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    std::size_t seen = 0;
    for (const auto& line : Journal()) seen += line.isMember("cmd") && line["cmd"].asUInt() == 12;
    return seen == 3;
  }));
  std::vector<std::string> sent;
  for (const auto& line : Journal()) {
    if (line.isMember("cmd") && line["cmd"].asUInt() == 12) {
      sent.push_back(line["payload"]["msg_info"]["data"]["$data"].asString());
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"b25l", "dHdv", "dGhyZWU="}));

  launcher->StreamHostMessage({{"data", Value::DataOf("four")}, {"size", 4}});
  ASSERT_EQ(deferred.size(), 1u);
  launcher->Stop();
  launcher->WaitUntilStopped();
  launcher.reset();
  for (auto& call : deferred) call();
}

// A game program stopped by a signal (or a debugger) holds a SIGTERM until
// it goes on: the stop continues it, so it ends by its own SIGTERM (status
// 0, logged after the stop's SIGTERM) rather than being killed after the
// grace period; and the stop itself returns at once, the wait being the
// launcher's thread's.
TEST_F(LauncherTest, AStoppedGameProgramIsContinuedAndEndsOnItsSigterm) {
  std::mutex mutex;
  std::vector<std::string> lines;
  CRGameLauncher launcher(FAKE_CRGAME, posts_.sink(), [&](const char* level, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::string(level) + " " + line);
  });
  ASSERT_TRUE(launcher.Launch(kLaunch));
  ASSERT_TRUE(posts_.WaitFor(CIRRA_EVENT_FIRST_FRAME_COMMING));
  const pid_t pid = launcher.game_pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(test_support::AwaitCondition([&] { return test_support::ProcessState(pid) == 'T'; }));

  launcher.Stop();
  launcher.WaitUntilStopped();
  EXPECT_TRUE(Gone(pid));
  std::lock_guard<std::mutex> lock(mutex);
  const auto sent =
      std::find(lines.begin(), lines.end(), "INFO stop: SIGTERM to game program " + std::to_string(pid) + " sent");
  const auto ended =
      std::find(lines.begin(), lines.end(), "INFO game program " + std::to_string(pid) + " ended, wait status 0");
  EXPECT_NE(ended, lines.end()) << "ended by its own SIGTERM";
  EXPECT_LT(sent, ended) << "the stop's SIGTERM is logged before the end it brings";
  for (const auto& line : lines) EXPECT_EQ(line.find("killed"), std::string::npos) << line;
  EXPECT_EQ(posts_.Count(CIRRA_EVENT_GAME_FINISHED), 0u) << "nothing is posted after the stop";
}

TEST_F(LauncherTest, TheGameEndingIsOneFinishedEvent) {
  for (const char* after_play : {"exit", "crash", "refuse"}) {
    SCOPED_TRACE(after_play);
    setenv("FAKE_CRGAME_AFTER_PLAY", after_play, 1);
    Posts posts;
    CRGameLauncher launcher(FAKE_CRGAME, posts.sink(), log_);
    ASSERT_TRUE(launcher.Launch(kLaunch));
    ASSERT_TRUE(posts.WaitFor(CIRRA_EVENT_GAME_FINISHED));
    pid_t pid = launcher.game_pid();
    ASSERT_TRUE(test_support::AwaitCondition([&] { return Gone(pid); })) << "the program ends (or is ended)";
    EXPECT_EQ(posts.Count(CIRRA_EVENT_GAME_FINISHED), 1u);
  }
}

TEST_F(LauncherTest, MissingGameProgramIsAFinishedGame) {
  std::vector<std::string> lines;
  CRGameLauncher launcher(dir_.File("CRGame.app/Contents/MacOS/CRGame"), posts_.sink(),
                          [&](const char* level, const std::string& line) { lines.push_back(std::string(level) + line); });
  EXPECT_FALSE(launcher.Launch(kLaunch));
  EXPECT_EQ(posts_.Names(), std::vector<std::string>{CIRRA_EVENT_GAME_FINISHED});
  bool logged = false;
  for (const auto& line : lines) logged |= line.rfind("ERROcannot start", 0) == 0;
  EXPECT_TRUE(logged);
}

// Lines the peers can cause one after another are written within their
// family's budget of log bytes, then counted: stream-host messages before the game program said
// hello, and channel data for a game program that does not read, which is
// dropped once a few MiB wait for it (the link would hold 64 MiB).
TEST_F(LauncherTest, MessagesDroppedForTheGameProgramAreLoggedWithinTheirBudget) {
  std::mutex mutex;
  std::vector<std::string> lines;
  auto count = [&](const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  // What the lines about `part` take with a record around each: within
  // their family's budget (32 KiB), and one line past it.
  auto bytes = [&](const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t sum = 0;
    for (const std::string& line : lines) {
      // Past the level this test put before each.
      const std::size_t text = line.size() - line.find(' ') - 1;
      if (line.find(part) != std::string::npos) sum += orbion_platform::LineBudget::WrittenBytes(text);
    }
    return sum;
  };
  constexpr std::size_t kFamilyBytes = (32 << 10) + 256;
  setenv("FAKE_CRGAME_AFTER_PLAY", "stall", 1);
  CRGameLauncher launcher(FAKE_CRGAME, posts_.sink(), [&](const char* level, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::string(level) + " " + line);
  });
  const Dict message{{"data", Value::DataOf(std::string(64 << 10, 'd'))}, {"size", 64 << 10}};
  for (int i = 0; i < 2000; ++i) launcher.StreamHostMessage(message);
  EXPECT_GE(count("before the game program said hello: dropped"), 100);
  EXPECT_LE(bytes("before the game program said hello: dropped"), kFamilyBytes);

  ASSERT_TRUE(launcher.Launch(kLaunch));
  ASSERT_TRUE(posts_.WaitFor(CIRRA_EVENT_GAME_STARTED));
  ASSERT_TRUE(WaitForCommand(11)) << "the game program stalls on the play command";
  // To a program that reads nothing: what the kernel does not buffer
  // waits for it, up to the bound, with 8 MiB more sent.
  std::size_t kernel_buffers = 0;
  for (const char* path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
    std::size_t low = 0, initial = 0, most = 0;
    std::ifstream in(path);
    kernel_buffers += in >> low >> initial >> most ? most : std::size_t{64} << 20;
  }
  const std::size_t messages = (kernel_buffers + CRGameLauncher::kMaxWaitingForGame + (8u << 20)) / (64 << 10);
  for (std::size_t i = 0; i < messages; ++i) launcher.StreamHostMessage(message);
  EXPECT_GE(count("bytes wait for the game program"), 1) << "dropped past the bound";
  EXPECT_LE(bytes("bytes wait for the game program"), kFamilyBytes);
  EXPECT_EQ(count("not sent"), 0) << "the link's own bound was never reached";
  launcher.Stop();
  launcher.WaitUntilStopped();
}

}  // namespace
}  // namespace crgame_launcher
