#include "game_mgr.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "component_mgr.h"
#include "component_names.h"
#include "ipc_cloud_plugin_interface.h"
#include "log_utils.h"
#include "orbion_data_ob_gs.pb.h"

namespace orbion_mac::modules {

class GameMgr::Pimpl final : public IIpcCloudPluginListener, public std::enable_shared_from_this<GameMgr::Pimpl> {
 public:
  bool Init() {
    LOG_TRACE("[GameMgr::Pimpl]Init");
    if (!common::QueryComInterface<IIpcCloudPlugin>(kComIpcCloudPlugin, cloud_plugin) || !cloud_plugin) {
      return false;
    }
    // Listen first, so that nothing the plug-in side sends is missed.
    if (!cloud_plugin->AddListener(weak_from_this())) return false;
    return cloud_plugin->InitSocket();
  }

  void Uninitialize() {
    LOG_TRACE("[GameMgr::Pimpl]UnInitialize");
    {
      std::lock_guard<std::mutex> guard(mutex);
      pending_request->Clear();
    }
    state = 0;
  }

  bool AddListener(std::weak_ptr<IGameMgrListener> listener) {
    LOG_TRACE("[GameMgr::Pimpl]AddListener");
    std::lock_guard<std::mutex> guard(mutex);
    listeners.push_back(std::move(listener));
    return true;
  }

  // The launch road (launch chain, stop and ticket requests, plug-in
  // messages) is not part of this program yet: requests are refused.
  int LaunchGame(const orbion_data::ob_ui::UI2OBLaunchGameReq& request) {
    LOG_ERROR("[GameMgr::Pimpl]LaunchGame, game_id: {}, launching is not available", request.game_id());
    return -1;
  }

  int StopGame(uint64_t game_id) {
    LOG_ERROR("[GameMgr::Pimpl]StopGame, game_id: {}, stopping is not available", game_id);
    return -1;
  }

  bool UpdateZnlTicket(const std::string&) {
    LOG_ERROR("[GameMgr::Pimpl]UpdateZnlTicket, ticket updates are not available");
    return false;
  }

  void GetGameInfo(GameInfo* info) {
    if (info == nullptr) return;
    // Without the launch road no game is ever started or taken over, so
    // there is no current game id yet.
    info->game_id = 0;
    info->status = state;
  }

  void OnStreamcoreData(orbion_data::ob_gs::GSOrbionMessage& message) override {
    LOG_TRACE("[GameMgr::Pimpl]OnStreamcoreData, cmd: {}", static_cast<int>(message.cmd()));
  }

  void OnGsConnected() override { LOG_TRACE("[GameMgr::Pimpl]OnGsConnected"); }

  void OnGsDisConnected() override { LOG_TRACE("[GameMgr::Pimpl]OnGsDisConnected"); }

  // Guards listeners and pending_request; held during every listener walk.
  std::mutex mutex;
  std::vector<std::weak_ptr<IGameMgrListener>> listeners;
  std::shared_ptr<IIpcCloudPlugin> cloud_plugin;
  // The launch request the plug-in side receives once it reports ready.
  std::shared_ptr<orbion_data::ob_gs::O2GLaunchGameReq> pending_request =
      std::make_shared<orbion_data::ob_gs::O2GLaunchGameReq>();
  // A GameStatus value.
  std::atomic<int32_t> state{0};
  // The plug-in side's process id; 0 or -1 when none is known.
  std::atomic<int32_t> plugin_pid{0};
  // Start of the current cloud-time consumption, seconds since the epoch; -1 for none.
  std::atomic<int64_t> consuming_start{-1};
};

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
