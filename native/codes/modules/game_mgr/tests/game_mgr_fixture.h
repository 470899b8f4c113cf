#pragma once

// The game manager in this test process, with the parts it really talks
// to: the plug-in endpoint serving "ob_gs.socket" in this test process's
// socket folder, the web API
// stand-in on 127.0.0.1 (which also checks every request), a QoS collector,
// the worker pool, and the test thread as the main thread. The test itself
// is the game manager's listener and, when it connects to the plug-in
// socket, the plug-in side.
//
// The deployment settings are read once per process, so the stand-in, the
// collector and the components are made once per process, on first use.

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common_info.h"
#include "game_mgr_interface.h"
#include "orbion_data_ob_gs.pb.h"
#include "orbion_data_ob_ui.pb.h"
#include "standin.h"
#include "test_support/local_socket.h"
#include "test_support/log_capture.h"
#include "test_support/qos_collector.h"

namespace game_mgr_test {

using orbion_data::ob_ui::OrbionMessage;

// The plug-in socket in this test process's socket folder.
std::string PluginSocket();
// "wZJa" is 48213 with the built-in salt (python3-hashids).
constexpr char kHashidsThirdId[] = "wZJa";
constexpr char kDecodedThirdId[] = "48213";
constexpr char kGuardHost[] = "guard.test.invalid";

// Everything the game manager tells its listeners, in order.
class RecordingListener final : public orbion_mac::modules::IGameMgrListener {
 public:
  struct Event {
    std::string kind;  // "launch", "start", "end", "stopped"
    uint64_t game_id = 0;
    OrbionMessage answer;  // for "launch"
  };

  void OnGameTimeConsumingStart(uint64_t game_id) override { Add({"start", game_id, {}}); }
  void OnGameTimeConsumingEnd(uint64_t game_id) override { Add({"end", game_id, {}}); }
  void OnLaunchGameFinished(const OrbionMessage& message) override {
    Add({"launch", message.launch_game_rsp().game_id(), message});
  }
  void OnGameStopped(uint64_t game_id) override { Add({"stopped", game_id, {}}); }

  std::vector<Event> Events();
  std::vector<Event> EventsOf(const std::string& kind, uint64_t game_id);
  // Runs inside each listener call, before the event is recorded (empty:
  // none). It may read the game state, nothing more.
  void SetHook(std::function<void(const Event&)> hook);

 private:
  void Add(Event event);
  std::mutex mutex_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
};

struct Environment {
  Environment();
  // The web API stand-in's output (one JSON line per request).
  std::ostringstream web_lines;
  std::unique_ptr<webapi_standin::Standin> web;
  test_support::QosCollector qos;
  std::unique_ptr<test_support::LogCapture> log;
  std::shared_ptr<orbion_mac::modules::IGameMgr> game_mgr;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

// The process's environment, made on first use.
Environment& Env();

// Runs the main thread's queue until `condition` holds; false on time-out.
bool PumpUntil(const std::function<bool()>& condition);

class GameMgrTest : public ::testing::Test {
 protected:
  void SetUp() override;

  Environment& env() { return Env(); }
  orbion_mac::modules::IGameMgr& game_mgr() { return *Env().game_mgr; }
  orbion_mac::base::CommonInfo& store();

  // A request that every step accepts with the stand-in's default answers.
  static orbion_data::ob_ui::UI2OBLaunchGameReq Request(uint64_t game_id);
  // The game state as GetGameInfo reports it.
  int32_t State();
  // Waits for the launch answer of `game_id`; exactly one must come.
  OrbionMessage AwaitLaunchAnswer(uint64_t game_id);
  // Scripts the stand-in's replies (an object of operation to reply).
  void Script(const std::string& json);

  // The plug-in side: connects and waits until the manager has seen it.
  test_support::LocalConnection ConnectPlugin();
  static void SendToClient(test_support::LocalConnection& plugin, const orbion_data::ob_gs::GSOrbionMessage& message);
  static orbion_data::ob_gs::GSOrbionMessage ReadFromClient(test_support::LocalConnection& plugin);
};

}  // namespace game_mgr_test
