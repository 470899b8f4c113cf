#pragma once

// The real plug-in program as a child process, with the test as the client
// on the plug-in socket (in the test process's own socket folder, which the
// program inherits), both stand-in libraries scripted and journalled in the
// fixture's folder, and the program's log in the test's $HOME.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hold_count.h"
#include "orbion_data_ob_gs.pb.h"
#include "test_support/child_process.h"
#include "test_support/local_socket.h"
#include "test_support/temp_dir.h"

namespace cirra4orbion_test {

// The tests' own bundle identifier (the program's own user defaults are
// under it): a client elsewhere on the machine that relaunches its plug-in
// program asks every program of the real identifier to go, and these
// tests' programs must not be among them.
inline constexpr char kTestBundleId[] = "com.brinmoor.cirra.mac.orbion.Cirra4Orbion.test";

// Where the program tells how often its peers were held (hold_count.h):
// its pump (in its log) and the streaming library's reading of the
// client's socket (the stand-in's, on standard error).
inline constexpr char kPumpHolds[] = "[StreamcoreManager]pump";
inline constexpr char kReadingHolds[] = "[GsLink]ob_gs.socket";

class PluginProgramTest : public ::testing::Test {
 public:
  PluginProgramTest();
  ~PluginProgramTest() override;

  // Scenarios of the two stand-in libraries (JSON; empty: the default).
  void UseScenarios(const std::string& streamcore, const std::string& sdk);
  // Starts the program with `args` after its path, and (with
  // `connect`) takes its connection and its ready notice.
  void Start(const std::vector<std::string>& args, bool connect = true);
  void Start() { Start({"-ppid", std::to_string(getpid())}); }

  void Send(const orbion_data::ob_gs::GSOrbionMessage& message);
  // A launch request for game 1001 with `name` (empty: none) and
  // `cloud_game_id`, carrying the client's ticket.
  void SendLaunch(const std::string& name = "Road Game", const std::string& cloud_game_id = "");
  void SendStop();
  void SendDispatch(const std::string& bytes);
  // Reads envelopes until one of `cmd` (false when the connection ended
  // first, or `within` passed, when given); every envelope read is kept in
  // received_.
  bool ReadUntil(orbion_data::ob_gs::OrbionCmd cmd,
                 std::optional<std::chrono::milliseconds> within = std::nullopt);
  // Reads to the end of the connection.
  void ReadToTheEnd();
  // The program's exit: true when it exited by itself with status 0.
  bool ExitsWithZero();

  std::string Log() const;
  size_t CountInLog(const std::string& text) const;
  // The program's standard error.
  std::string Errors() const;
  // What the program's log and standard error tell of the holds at
  // `place` (none: no line).
  std::optional<orbion_platform::Holds> Holds(const std::string& place) const;
  // The data of the client's notices that reached the game stand-in
  // plug-in, in order, and whether any came after it was stopped.
  std::vector<std::string> NoticesThatReachedTheGame(bool* after_the_stop) const;

  test_support::TempDir dir_{"cirra4orbion"};
  std::string streamcore_journal_ = dir_.File("streamcore.jsonl");
  std::string sdk_journal_ = dir_.File("sdk.jsonl");
  std::string game_journal_ = dir_.File("game.jsonl");
  std::string program_path_;
  std::string log_path_;
  std::unique_ptr<test_support::LocalListener> listener_;
  std::unique_ptr<test_support::ChildProcess> program_;
  test_support::LocalConnection client_;
  std::vector<orbion_data::ob_gs::GSOrbionMessage> received_;
};

}  // namespace cirra4orbion_test
