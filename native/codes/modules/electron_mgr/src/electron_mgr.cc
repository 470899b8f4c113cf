#include "electron_mgr.h"

#include <unistd.h>

#include <chrono>

#include "component_mgr.h"
#include "component_names.h"
#include "game_mgr_interface.h"
#include "idownload_mgr.h"
#include "ipc_electron_ui_interface.h"
#include "log_utils.h"
#include "orbion_app.h"
#include "singleton.h"

namespace orbion_mac::modules {

namespace {

using orbion_data::ob_ui::OrbionMessage;

// How long after the first tick the UI is told the game state unasked.
constexpr std::chrono::milliseconds kGameInfoDelay{5000};

}  // namespace

class ElectronMgr::Pimpl final : public IIpcElectronUiListener,
                                 public std::enable_shared_from_this<ElectronMgr::Pimpl>,
                                 public IGameMgrListener,
                                 public IDownloadMgrListener {
 public:
  bool Init() {
    LOG_TRACE("[ElectronMgr::Pimpl]Init");
    if (!common::QueryComInterface<IIpcElectronUi>(kComIpcElectron, ui_ipc) || !ui_ipc) return false;
    if (!common::QueryComInterface<IGameMgr>(kComGameMgr, game_mgr) || !game_mgr) return false;
    // The download manager is optional: without it no download events come.
    if (common::QueryComInterface<IDownloadMgr>(kComDownloadMgr, download_mgr) && download_mgr) {
      std::weak_ptr<IDownloadMgrListener> as_download_listener = weak_from_this();
      download_mgr->AddListener(as_download_listener);
    }
    std::weak_ptr<IIpcElectronUiListener> as_ui_listener = weak_from_this();
    if (!ui_ipc->AddListener(as_ui_listener)) return false;
    // On success the connect notification has run and the UI has its
    // inited notice before InitSocket returns.
    if (!ui_ipc->InitSocket()) return false;
    std::weak_ptr<IGameMgrListener> as_game_listener = weak_from_this();
    return game_mgr->AddListener(as_game_listener);
  }

  void Uninitialize() { LOG_TRACE("[ElectronMgr::Pimpl]UnInitialize"); }

  // Main thread only. The timing is one for the process, as the query is.
  void Update() {
    static const auto first_update = std::chrono::steady_clock::now();
    static bool query_pending = true;
    if (!query_pending) return;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_update) <=
        kGameInfoDelay) {
      return;
    }
    LOG_TRACE("[ElectronMgr::Pimpl]Update, orbionmac launched 5 seconds, just query game info one time");
    query_pending = false;
    OrbionMessage request;
    request.set_cmd(orbion_data::ob_ui::CMD_UI2OB_GAME_INFO_REQUEST);
    OnRecvUIGameInfoReq(request);
  }

  void OnRecvUIGameInfoReq(const OrbionMessage& request) {
    LOG_TRACE("[ElectronMgr::Pimpl]OnRecvGameInfoReq, cmd: {}", static_cast<int>(request.cmd()));
    if (!ui_ipc) return;
    OrbionMessage answer;
    answer.set_cmd(orbion_data::ob_ui::CMD_OB2UI_GAME_INFO_RESPONSE);
    auto* rsp = answer.mutable_game_info_rsp();
    rsp->set_game_id(0);
    rsp->set_status(orbion_data::ob_ui::GAME_STATUS_UNKNOWN);
    if (game_mgr) {
      GameInfo info;
      game_mgr->GetGameInfo(&info);
      LOG_TRACE("[ElectronMgr::Pimpl]OnRecvGameInfoReq, game_id: {}, status: {}", info.game_id, info.status);
      rsp->set_game_id(info.game_id);
      bool known = info.status >= orbion_data::ob_ui::GAME_STATUS_RUNNING &&
                   info.status <= orbion_data::ob_ui::GAME_STATUS_STOPPING;
      rsp->set_status(known ? static_cast<orbion_data::ob_ui::GameStatus>(info.status)
                            : orbion_data::ob_ui::GAME_STATUS_UNKNOWN);
    }
    ui_ipc->SendData2Electron(answer);
  }

  // IIpcElectronUiListener
  void OnUIData(OrbionMessage&) override { LOG_TRACE("[ElectronMgr::Pimpl]OnUIData"); }

  void OnConnectedUI() override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnConnectedUI");
    if (!ui_ipc) return;
    OrbionMessage notice;
    notice.set_cmd(orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
    notice.mutable_inited_notify()->set_pid(static_cast<uint64_t>(getpid()));
    ui_ipc->SendData2Electron(notice);
  }

  void OnDisConnectedUI() override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnDisConnectedUI");
    common::Singleton<OrbionMacAPP>::GetInstance().Exit();
  }

  // IGameMgrListener
  void OnGameTimeConsumingStart(uint64_t game_id) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnGameTimeConsumingStart, game_id: {}", game_id);
    if (!ui_ipc) return;
    OrbionMessage notice;
    notice.set_cmd(orbion_data::ob_ui::CMD_OB2UI_CONSUMING_START_NOTIFY);
    notice.mutable_consuming_start_notify()->set_game_id(game_id);
    ui_ipc->SendData2Electron(notice);
  }

  void OnGameTimeConsumingEnd(uint64_t game_id) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnGameTimeConsumingEnd, game_id: {}", game_id);
    if (!ui_ipc) return;
    OrbionMessage notice;
    notice.set_cmd(orbion_data::ob_ui::CMD_OB2UI_CONSUMING_END_NOTIFY);
    notice.mutable_consuming_end_notify()->set_game_id(game_id);
    ui_ipc->SendData2Electron(notice);
  }

  void OnLaunchGameFinished(const OrbionMessage& message) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnLaunchGameFinished, {}", message.launch_game_rsp().game_id());
    if (!ui_ipc) return;
    ui_ipc->SendData2Electron(message);
  }

  void OnGameStopped(uint64_t game_id) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnGameStopped, game_id: {}", game_id);
    if (!ui_ipc) return;
    OrbionMessage notice;
    notice.set_cmd(orbion_data::ob_ui::CMD_OB2UI_GAME_END_NOTIFY);
    notice.mutable_game_stop_notify()->set_game_id(game_id);
    ui_ipc->SendData2Electron(notice);
  }

  // IDownloadMgrListener: results are logged; nothing reaches the UI.
  void OnDownloadProgress(uint32_t, uint32_t, uint64_t, uint64_t, uint32_t) override {}

  void OnDownloadResult(uint32_t task_id, uint32_t /*user_data*/, uint32_t result) override {
    LOG_KEYINFO("[ElectronMgr::Pimpl]OnDownloadResult, task_id:{}, error_code:{}", task_id, result);
  }

  std::shared_ptr<IIpcElectronUi> ui_ipc;
  std::shared_ptr<IGameMgr> game_mgr;
  std::shared_ptr<IDownloadMgr> download_mgr;
};

ElectronMgr::ElectronMgr() : pimpl_(std::make_shared<Pimpl>()) {}

ElectronMgr::~ElectronMgr() = default;

bool ElectronMgr::Init() { return pimpl_ ? pimpl_->Init() : false; }

void ElectronMgr::Inited() {}

void ElectronMgr::Uninitialize() {
  if (pimpl_) pimpl_->Uninitialize();
}

void ElectronMgr::Update(double) {
  if (pimpl_) pimpl_->Update();
}

}  // namespace orbion_mac::modules

ORBION_REGISTER_COMPONENT(orbion_mac::modules::ElectronMgr)
