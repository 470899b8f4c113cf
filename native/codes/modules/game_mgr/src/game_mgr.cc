/*
 * Keeps the client's game state and turns stop and ticket requests into messages for the plug-in
 * side. GameMgr only forwards to its Pimpl, whose Init must find the plug-in endpoint before a
 * stop can be sent or a launch accepted. The launch chain calls back into LaunchCloudPlugin and
 * BeginPluginRun with the mutex held, and shares the pending request, the state and the listeners
 * with the methods here. Game id and ticket live in the common store, not in the Pimpl.
 */
#include "game_mgr.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common_info_store.h"
#include "component_mgr.h"
#include "component_names.h"
#include "game_mgr_pimpl.h"
#include "game_action_qos.h"
#include "launch_codes.h"
#include "log_secret.h"
#include "log_utils.h"
#include "plugin_program.h"
#include "qos_command.h"
#include "singleton.h"
#include "utils.h"
#include "workspace.h"

namespace orbion_mac::modules {

const char kCloudPluginBundleId[] = "com.brinmoor.cirra.mac.orbion.Cirra4Orbion";

bool GameMgr::Pimpl::Init() {
  LOG_TRACE("[GameMgr::Pimpl]Init");
  if (!common::QueryComInterface<IIpcCloudPlugin>(kComIpcCloudPlugin, cloud_plugin) || !cloud_plugin) {
    return false;
  }
  // Listen first, so that nothing the plug-in side sends is missed.
  if (!cloud_plugin->AddListener(weak_from_this())) return false;
  return cloud_plugin->InitSocket();
}

// The pending request is emptied in place rather than replaced. Listeners, the endpoint and a
// running plug-in program are left as they are.
void GameMgr::Pimpl::Uninitialize() {
  LOG_TRACE("[GameMgr::Pimpl]UnInitialize");
  {
    std::lock_guard<std::mutex> guard(mutex);
    pending_request->Clear();
  }
  state.exchange(0);
}

bool GameMgr::Pimpl::AddListener(std::weak_ptr<IGameMgrListener> listener) {
  LOG_TRACE("[GameMgr::Pimpl]AddListener");
  std::lock_guard<std::mutex> guard(mutex);
  listeners.push_back(std::move(listener));
  return true;
}

void GameMgr::Pimpl::WalkListeners(const std::function<void(IGameMgrListener&)>& call) {
  for (const auto& weak : listeners) {
    // The locked pointer keeps the listener alive for the length of its call, even if its owner
    // lets go meanwhile.
    if (std::shared_ptr<IGameMgrListener> listener = weak.lock()) call(*listener);
  }
}

// The id is passed on without a comparison with the current game, and the state is only logged.
// kStopOk means the request was sent, not that the game has ended.
int GameMgr::Pimpl::StopGame(uint64_t game_id) {
  LOG_TRACE("[GameMgr::Pimpl]StopGame, game_id: {}, current_state: {}", game_id, state.load());
  if (!cloud_plugin) {
    ReportQos(base::kQosActionStopGame, base::kQosResultParamInvalid);
    return kStopNoPluginEndpoint;
  }
  orbion_data::ob_gs::GSOrbionMessage message;
  message.set_cmd(orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  message.mutable_stop_game_req()->set_game_id(game_id);
  return cloud_plugin->SendData2CloudPlugin(message) ? kStopOk : kStopSendFailed;
}

// The ticket goes to three places: the store, the pending request for a plug-in side that has yet
// to report ready, and a message for one already running. A false from the send undoes neither of
// the first two.
bool GameMgr::Pimpl::UpdateZnlTicket(const std::string& ticket) {
  LOG_TRACE("[GameMgr::Pimpl]UpdateZnlTicket");
  if (ticket.empty()) {
    LOG_ERROR("[GameMgr::Pimpl]UpdateZnlTicket, ticket is empty");
    return false;
  }
  Store().SetValue(base::kCommonInfoStringZnlTicket, ticket);
  {
    std::lock_guard<std::mutex> guard(mutex);
    pending_request->mutable_certi_info_oba()->set_channeled_znl_ticket(ticket);
  }
  if (!cloud_plugin) return true;
  orbion_data::ob_gs::GSOrbionMessage message;
  message.set_cmd(orbion_data::ob_gs::CMD_O2G_CHANNELED_TICKET_NOTIFY);
  message.mutable_channeled_ticket_notify()->set_znl_ticket(ticket);
  return cloud_plugin->SendData2CloudPlugin(message);
}

// Id and state are read one after the other without a lock. LaunchGame stores the id before the
// chain moves the state, so a caller can see the new id while the status is still 0.
void GameMgr::Pimpl::GetGameInfo(GameInfo* info) {
  if (info == nullptr) return;
  info->game_id = Store().GetLongValue(base::kCommonInfoLongGameId);
  info->status = state.load();
}

void GameMgr::Pimpl::ReportQos(base::CommonInfoQosActionType action, base::CommonInfoQosResult result,
                              const std::string& extra) {
  LOG_TRACE("[GameMgr::Pimpl]ReportQos, type: {}, result: {}", static_cast<int32_t>(action),
            static_cast<int32_t>(result));
  common::QosReporter::Instance().Report(base::MakeGameActionQos(action, result, extra));
}

bool GameMgr::Pimpl::LaunchCloudPlugin(int32_t channel) {
  LOG_TRACE("[GameMgr::Pimpl]LaunchCloudPlugin, channel: {}", channel);
  // Refused before the earlier program is touched, so a launch for another channel ends nothing.
  if (channel != kCloudPluginChannel) return false;
  common::Utils& utils = common::Singleton<common::Utils>::GetInstance();

  // A plug-in program this client started before is asked to go first, but
  // only when the known process id still is that program: a reused id of
  // an unrelated process never leads to a terminate request.
  int32_t known = plugin_pid.load();
  if (known != -1 && known != 0) {
    std::vector<pid_t> running = orbion_platform::FindRunningApplications(kCloudPluginBundleId);
    // That program alone: other processes of the bundle (another client's
    // plug-in program, a crash helper sending a report) are not ours to end.
    if (std::find(running.begin(), running.end(), static_cast<pid_t>(known)) != running.end()) {
      const bool sent = orbion_platform::TerminateProcess(static_cast<pid_t>(known));
      LOG_TRACE("[GameMgr::Pimpl]LaunchCloudPlugin, the earlier plug-in program {} asked to terminate: {}", known, sent);
    }
  }
  if (known != -1) plugin_pid.exchange(-1);

  std::string folder;
  if (!utils.GetCurrentProDir(&folder)) return false;
  std::string path = PluginExecutablePath(folder, kCloudPluginBundleId);
  // Copied now because plugin_run may have moved on when the program ends: if run 4 exits after
  // run 5 began, its callback still reports 4. BeginPluginRun therefore has to come before this
  // call.
  const uint64_t run = plugin_run;
  std::weak_ptr<Pimpl> weak = weak_from_this();
  return utils.LaunchApp(path, {"-ppid", std::to_string(getpid())}, [weak, run](int pid, int wait_status) {
    if (std::shared_ptr<Pimpl> self = weak.lock()) self->OnPluginExited(run, pid, wait_status);
  });
}

// Numbers come from last_plugin_run, so none is given twice. With plugin_run 0 and last_plugin_run
// 3, both become 4 and 0 is returned; if the start fails, the chain puts plugin_run back to 0, and
// the next run is still 5.
uint64_t GameMgr::Pimpl::BeginPluginRun() { return std::exchange(plugin_run, ++last_plugin_run); }

// The Pimpl must be owned by a shared_ptr: weak_from_this() would otherwise give an empty pointer,
// and program exits would go unreported.
GameMgr::GameMgr() : pimpl_(std::make_shared<Pimpl>()) {}

GameMgr::~GameMgr() = default;

bool GameMgr::Init() { return pimpl_ ? pimpl_->Init() : false; }

void GameMgr::Uninitialize() {
  if (pimpl_) pimpl_->Uninitialize();
}

void GameMgr::Update(double) {}

bool GameMgr::AddListener(std::weak_ptr<IGameMgrListener> listener) {
  return pimpl_ ? pimpl_->AddListener(std::move(listener)) : false;
}

// Without a Pimpl the answer is -1, since 0 would tell the caller that the launch chain has
// started.
int GameMgr::LaunchGame(const orbion_data::ob_ui::UI2OBLaunchGameReq& request) {
  return pimpl_ ? pimpl_->LaunchGame(request) : -1;
}

int GameMgr::StopGame(uint64_t game_id) { return pimpl_ ? pimpl_->StopGame(game_id) : -1; }

bool GameMgr::UpdateZnlTicket(std::string ticket) { return pimpl_ ? pimpl_->UpdateZnlTicket(ticket) : false; }

void GameMgr::GetGameInfo(GameInfo* info) {
  if (pimpl_) pimpl_->GetGameInfo(info);
}

}  // namespace orbion_mac::modules

ORBION_REGISTER_COMPONENT(orbion_mac::modules::GameMgr)
