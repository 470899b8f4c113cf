#pragma once

// The game manager's private part: the game state, the plug-in side's
// messages, stop and ticket requests, the plug-in start, and what the
// launch chain (launch_chain.h) shares with it.
//
// Threads and locks:
// - LaunchGame, StopGame, UpdateZnlTicket and GetGameInfo run on the UI
//   socket's receive thread; the plug-in messages on the plug-in
//   connection's receive thread; the launch chain's steps on the main
//   thread and its web answers on pool workers.
// - `mutex` guards `listeners` and `pending_request` and is held during
//   every listener walk, and by the launch chain's plug-in start from the
//   new pending request to its answer. It is never held while this part
//   sends to the plug-in side or makes a web request: values needed later
//   are copied out first. Listeners must not call back into the game
//   manager.
// - `state`, `plugin_pid`, `consuming_start` and `launching` are atomics.
// - Which plug-in program a game belongs to: every start of the program is
//   a run with a number of its own (`plugin_run`, the run serving the
//   pending launch); a plug-in connection serves the run that was current
//   when it connected (`connection_run`). Only the end of that run's
//   connection, or the end of its program before its side connected, ends
//   the game; the end of a replaced program changes nothing. Both numbers
//   change under `mutex`, together with the pending request and the state
//   they belong to. A program's end is reported on the reaping thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "game_mgr.h"
#include "game_action_qos.h"
#include "ipc_cloud_plugin_interface.h"
#include "orbion_data_ob_gs.pb.h"
#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules {

// The plug-in program's bundle identifier; its program name is the part
// after the last dot.
extern const char kCloudPluginBundleId[];
// The one channel served by the plug-in program.
constexpr int32_t kCloudPluginChannel = 11005;

class GameMgr::Pimpl final : public IIpcCloudPluginListener, public std::enable_shared_from_this<GameMgr::Pimpl> {
 public:
  bool Init();
  void Uninitialize();
  bool AddListener(std::weak_ptr<IGameMgrListener> listener);
  int LaunchGame(const orbion_data::ob_ui::UI2OBLaunchGameReq& request);
  int StopGame(uint64_t game_id);
  bool UpdateZnlTicket(const std::string& ticket);
  void GetGameInfo(GameInfo* info);

  // IIpcCloudPluginListener
  void OnStreamcoreData(orbion_data::ob_gs::GSOrbionMessage& message) override;
  void OnGsConnected() override;
  void OnGsDisConnected() override;

  // The game QoS record (9594) with the session's current game and user.
  void ReportQos(base::CommonInfoQosActionType action, base::CommonInfoQosResult result,
                 const std::string& extra = "");
  // With `mutex` held by the caller: starts the plug-in program for the
  // channel after asking a previous instance to terminate; false when it
  // cannot be started. The program belongs to the current `plugin_run`.
  // Waits for the start itself (a process spawn), nothing else: no web
  // request, no send to the plug-in side.
  bool LaunchCloudPlugin(int32_t channel);
  // With `mutex` held by the caller: a new run becomes the one serving the
  // pending launch; returns the run it replaced.
  uint64_t BeginPluginRun();
  // With `mutex` held by the caller: `call` on every live listener, in
  // registration order. Entries whose listener is gone are skipped.
  void WalkListeners(const std::function<void(IGameMgrListener&)>& call);

  std::mutex mutex;
  std::vector<std::weak_ptr<IGameMgrListener>> listeners;
  // Written once by Init, before any other thread uses the manager.
  std::shared_ptr<IIpcCloudPlugin> cloud_plugin;
  // The launch request the plug-in side receives once it reports ready;
  // its game id is the game the plug-in messages are checked against.
  std::shared_ptr<orbion_data::ob_gs::O2GLaunchGameReq> pending_request =
      std::make_shared<orbion_data::ob_gs::O2GLaunchGameReq>();
  // A GameStatus value.
  std::atomic<int32_t> state{0};
  // The plug-in side's process id; 0 or -1 when none is known.
  std::atomic<int32_t> plugin_pid{0};
  // Start of the current cloud-time consumption, seconds since the epoch;
  // -1 for none.
  std::atomic<int64_t> consuming_start{-1};
  // A launch chain runs: from LaunchGame's acceptance until its answer is
  // final. A second launch meanwhile is refused instead of racing it.
  std::atomic<bool> launching{false};
  // Under `mutex`: the plug-in run serving the pending launch (0: none
  // since the last one ended), the run the current plug-in connection
  // serves (0: it connected before any start), and the last number given.
  uint64_t plugin_run = 0;
  uint64_t connection_run = 0;
  uint64_t last_plugin_run = 0;
  // Under `mutex`: the games whose add-more-time web call is in flight. The
  // plug-in side may ask without end; a repeat while the call runs starts
  // nothing.
  std::set<uint64_t> add_time_calls;

 private:
  // The plug-in program of `run` has ended (on the reaping thread).
  void OnPluginExited(uint64_t run, int pid, int wait_status);
  // With `mutex` held by the caller: the game is over (state 0, no plug-in
  // process known); returns its game id for TellGameStopped.
  uint64_t EndGame();
  // The QoS record of the game's end, then the listeners told.
  void TellGameStopped(uint64_t game_id, base::CommonInfoQosActionType action, base::CommonInfoQosResult result);
  void OnRecvGsLaunchGameRsp(const orbion_data::ob_gs::G2OLaunchGameRsp& response);
  void OnRecvGsStopGameRsp(const orbion_data::ob_gs::G2OStopGameRsp& response);
  void OnRecvGsInitedNotify(const orbion_data::ob_gs::G2OInitedNotify& notice);
  void OnConsumingStartNotify(const orbion_data::ob_gs::G2OConsumingStartNotify& notice);
  void OnConsumingEndNotify(const orbion_data::ob_gs::G2OConsumingEndNotify& notice);
  void OnRecvAddMoreTimeNotify(const orbion_data::ob_gs::G2OAddMoreTimeNotify& notice);
  // Whether `game_id` is the pending request's game.
  bool Matches(uint64_t game_id);
};

}  // namespace orbion_mac::modules
