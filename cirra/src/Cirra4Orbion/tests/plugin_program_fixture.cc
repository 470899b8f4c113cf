/*
 * Runs a copy of the built program as a child process and plays the client at the other end of its
 * local socket. The constructor prepares the bundle, the environment and the listener; Start
 * launches the child and waits for its first notice. The Send methods then write framed messages,
 * and ReadUntil gathers the answers in received_. The child takes its environment when it is
 * started, so scenarios have to be set before Start. What the program did is read back from files:
 * its log, its standard error and the journals.
 */
#include "plugin_program_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "deploy_settings.h"
#include "journal_lines.h"
#include "test_support/sanitizer_options.h"

namespace cirra4orbion_test {

namespace {
// Up to three instrumented programs' worth of start-up on a busy machine.
constexpr auto kExitDeadline = std::chrono::seconds(120);
}  // namespace

// The built bundle's identifier, replaced in the tests' copy.
constexpr char kBuiltBundleId[] = "com.brinmoor.cirra.mac.orbion.Cirra4Orbion";

PluginProgramTest::PluginProgramTest() {
  // HOME must be set, since a string cannot be made from a null pointer.
  const std::string folder = std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  std::filesystem::create_directories(folder);
  // The log is looked for under the tests' identifier, the same one that is written into the
  // copy's Info.plist below.
  log_path_ = folder + "/" + kTestBundleId + ".log";
  // A copy of the built bundle (program, libraries, plug-ins) under the
  // tests' identifier.
  namespace fs = std::filesystem;
  // Three steps up from the program: past MacOS and Contents to the bundle folder itself.
  const fs::path built = fs::path(CIRRA4ORBION_PATH).parent_path().parent_path().parent_path();
  const fs::path copy = fs::path(dir_.path()) / "Cirra4Orbion.app";
  fs::copy(built, copy, fs::copy_options::recursive);
  const std::string info_path = (copy / "Contents/Info.plist").string();
  std::string info = test_support::ReadFile(info_path);
  // Matched together with its tags, so that a longer identifier beginning with the same words is
  // not cut into.
  const std::string built_id = std::string("<string>") + kBuiltBundleId + "</string>";
  const size_t at = info.find(built_id);
  EXPECT_NE(at, std::string::npos) << info;
  // A failed EXPECT does not stop the constructor, so the position is checked again before it is
  // used; replacing at npos would throw.
  if (at != std::string::npos) info.replace(at, built_id.size(), std::string("<string>") + kTestBundleId + "</string>");
  EXPECT_TRUE(test_support::WriteFile(info_path, info));
  program_path_ = (copy / "Contents/MacOS/Cirra4Orbion").string();
  setenv("STREAMCORE_JOURNAL", streamcore_journal_.c_str(), 1);
  setenv("CIRRASDK_JOURNAL", sdk_journal_.c_str(), 1);
  setenv("GAME_STANDIN_JOURNAL", game_journal_.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Under ThreadSanitizer, the program leaves Qt's own locking to Qt.
  test_support::UseTsanSuppressions(QT_TSAN_SUPPRESSIONS);
  // The tests of one process share its environment: a scenario set by an earlier test would
  // otherwise reach this test's program.
  unsetenv("STREAMCORE_SCENARIO");
  unsetenv("CIRRASDK_SCENARIO");
  // Listening begins before any program is started, so the socket is there when the child looks
  // for it.
  listener_ = std::make_unique<test_support::LocalListener>(common::DeploySettings::Get().SocketFile("ob_gs.socket"));
}

PluginProgramTest::~PluginProgramTest() {
  // For a test that went wrong: what the program said on its way.
  if (HasFailure()) std::cerr << "the program's standard error:\n" << test_support::ReadFile(dir_.File("program.err"));
}

// An empty text leaves that library's scenario as it is. Call this before Start, as a running
// child does not see later changes to the environment.
void PluginProgramTest::UseScenarios(const std::string& streamcore, const std::string& sdk) {
  if (!streamcore.empty()) {
    ASSERT_TRUE(test_support::WriteFile(dir_.File("streamcore.json"), streamcore));
    setenv("STREAMCORE_SCENARIO", dir_.File("streamcore.json").c_str(), 1);
  }
  if (!sdk.empty()) {
    ASSERT_TRUE(test_support::WriteFile(dir_.File("sdk.json"), sdk));
    setenv("CIRRASDK_SCENARIO", dir_.File("sdk.json").c_str(), 1);
  }
}

void PluginProgramTest::Start(const std::vector<std::string>& args, bool connect) {
  std::vector<std::string> argv{program_path_};
  argv.insert(argv.end(), args.begin(), args.end());
  program_ = std::make_unique<test_support::ChildProcess>(argv, dir_.File("program.out"), dir_.File("program.err"));
  // Without a connection client_ stays unset, so such a test can use the exit status and the
  // files, but not Send or ReadUntil.
  if (!connect) return;
  client_ = listener_->Accept();
  ASSERT_TRUE(client_.valid()) << test_support::ReadFile(dir_.File("program.err"));
  ASSERT_TRUE(ReadUntil(orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY));
  // ReadUntil stops at the frame it looked for, so the last one received is the start-up notice.
  // Its pid must be that of the child started here.
  EXPECT_EQ(received_.back().inited_notify().pid(), static_cast<uint64_t>(program_->pid()));
}

void PluginProgramTest::Send(const orbion_data::ob_gs::GSOrbionMessage& message) {
  // A failed write records the failure and leaves only this function; the calling test carries on.
  ASSERT_TRUE(client_.WriteFrame(message.SerializeAsString()));
}

void PluginProgramTest::SendLaunch(const std::string& name, const std::string& cloud_game_id) {
  orbion_data::ob_gs::GSOrbionMessage launch;
  launch.set_cmd(orbion_data::ob_gs::CMD_O2G_LAUNCH_GAME_REQUEST);
  auto* request = launch.mutable_launch_game_req();
  // SendStop names the same id, so the two must be changed together.
  request->set_game_id(1001);
  request->set_game_name(name);
  request->set_cloud_game_id(cloud_game_id);
  request->mutable_user_info()->set_account_id("open-77");
  request->mutable_certi_info_oba()->set_channeled_znl_ticket("road-ticket");
  Send(launch);
}

void PluginProgramTest::SendStop() {
  orbion_data::ob_gs::GSOrbionMessage stop;
  stop.set_cmd(orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  stop.mutable_stop_game_req()->set_game_id(1001);
  Send(stop);
}

void PluginProgramTest::SendDispatch(const std::string& bytes) {
  orbion_data::ob_gs::GSOrbionMessage dispatch;
  dispatch.set_cmd(orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY);
  dispatch.mutable_dispatch_info_notify()->set_msg(bytes);
  Send(dispatch);
}

// Returns true with the wanted message last in received_; the frames that came before it are kept
// there too. With `within` the time is shared: of 500 ms, a first frame that takes 300 leaves 200
// for the next. A timeout, a closed connection and a frame that does not parse all give false.
bool PluginProgramTest::ReadUntil(orbion_data::ob_gs::OrbionCmd cmd, std::optional<std::chrono::milliseconds> within) {
  const auto until = std::chrono::steady_clock::now() + within.value_or(kExitDeadline);
  for (;;) {
    // Each frame within kExitDeadline; all of them within `within`.
    const auto left = within ? std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                             : std::chrono::milliseconds(kExitDeadline);
    std::string payload;
    if (left.count() <= 0 || client_.ReadFrame(&payload, left) != test_support::LocalConnection::ReadStatus::kFrame) {
      return false;
    }
    orbion_data::ob_gs::GSOrbionMessage message;
    if (!message.ParseFromString(payload)) return false;
    received_.push_back(message);
    if (message.cmd() == cmd) return true;
  }
}

// Waits for a command that is not expected to come, so reading goes on until the connection ends
// or no frame arrives within kExitDeadline. The false result is the normal end and is ignored.
void PluginProgramTest::ReadToTheEnd() { ReadUntil(orbion_data::ob_gs::CMD_UNKNOWN); }

bool PluginProgramTest::ExitsWithZero() {
  int status = program_->Wait(kExitDeadline);
  // The raw wait status is printed because it also tells an end by a signal from an exit with
  // another code.
  if (!test_support::ExitedWith(status, 0)) std::cerr << "wait status " << status << "\n";
  return test_support::ExitedWith(status, 0);
}

std::string PluginProgramTest::Log() const { return test_support::ReadFile(log_path_); }

size_t PluginProgramTest::CountInLog(const std::string& text) const {
  const std::string log = Log();
  size_t count = 0;
  // The search goes on after each match, so matches do not overlap: "aa" is found twice in "aaaa".
  // The text must not be empty, or the position would never move on.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

std::string PluginProgramTest::Errors() const { return test_support::ReadFile(dir_.File("program.err")); }

std::optional<orbion_platform::Holds> PluginProgramTest::Holds(const std::string& place) const {
  // The log and the standard error are searched as one text, so it does not matter which of them
  // holds the line.
  return orbion_platform::ReadHolds(Log() + Errors(), place);
}

// Goes through the game's journal in the order it was written. The lines notice "a", stop, notice
// "b" give {"a", "b"} and set the flag, because "b" came after the stop; without a later notice it
// stays false. The pointer must not be null.
std::vector<std::string> PluginProgramTest::NoticesThatReachedTheGame(bool* after_the_stop) const {
  std::vector<std::string> reached;
  bool stopped = false;
  *after_the_stop = false;
  for (const auto& line : JournalLines(game_journal_)) {
    // A line without this member gives an empty text and is passed over.
    const std::string what = line["plugin"].asString();
    if (what == "stop") stopped = true;
    if (what != "from stream host") continue;
    reached.push_back(line["data"].asString());
    if (stopped) *after_the_stop = true;
  }
  return reached;
}

}  // namespace cirra4orbion_test
