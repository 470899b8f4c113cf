// The UI bridge's start, its UI connection, and the game state the UI is
// told once soon after start.
#include "electron_mgr_pimpl.h"

#include <unistd.h>

#include <chrono>

#include "component_mgr.h"
#include "component_names.h"
#include "log_utils.h"
#include "ui_messages.h"

namespace orbion_mac::modules {

namespace {

// How long after the first tick the UI is told the game state unasked.
constexpr std::chrono::milliseconds kGameInfoDelay{5000};

}  // namespace

ElectronMgr::Pimpl::Pimpl() : game_info_report_(kGameInfoDelay) {}

bool ElectronMgr::Pimpl::Init() {
  LOG_TRACE("[ElectronMgr::Pimpl]Init");
  if (!common::QueryComInterface<IIpcElectronUi>(kComIpcElectron, ui_ipc_) || !ui_ipc_) return false;
  if (!common::QueryComInterface<IGameMgr>(kComGameMgr, game_mgr_) || !game_mgr_) return false;
  JoinOptionalComponents();
  std::weak_ptr<IIpcElectronUiListener> as_ui_listener = weak_from_this();
  if (!ui_ipc_->AddListener(as_ui_listener)) return false;
  // On success the connect notification has run and the UI has its
  // inited notice before InitSocket returns.
  if (!ui_ipc_->InitSocket()) return false;
  std::weak_ptr<IGameMgrListener> as_game_listener = weak_from_this();
  return game_mgr_->AddListener(as_game_listener);
}

void ElectronMgr::Pimpl::JoinOptionalComponents() {
  // Without them their events never come; their registration results are
  // not examined.
  if (common::QueryComInterface<IAssistMgr>(kComAssistMgr, assist_mgr_) && assist_mgr_) {
    std::weak_ptr<IAssistMgrListener> as_assist_listener = weak_from_this();
    assist_mgr_->AddListener(as_assist_listener);
  }
  if (common::QueryComInterface<IDownloadMgr>(kComDownloadMgr, download_mgr_) && download_mgr_) {
    std::weak_ptr<IDownloadMgrListener> as_download_listener = weak_from_this();
    download_mgr_->AddListener(as_download_listener);
  }
}

void ElectronMgr::Pimpl::Uninitialize() { LOG_TRACE("[ElectronMgr::Pimpl]UnInitialize"); }

void ElectronMgr::Pimpl::Update() {
  if (!game_info_report_.Due(std::chrono::steady_clock::now())) return;
  LOG_TRACE("[ElectronMgr::Pimpl]Update, orbionmac launched 5 seconds, just query game info one time");
  orbion_data::ob_ui::OrbionMessage request;
  request.set_cmd(orbion_data::ob_ui::CMD_UI2OB_GAME_INFO_REQUEST);
  OnRecvUIGameInfoReq(request);
}

void ElectronMgr::Pimpl::SetAppExit(std::shared_ptr<IAppExit> app_exit) {
  std::lock_guard<std::mutex> guard(app_exit_lock_);
  app_exit_ = std::move(app_exit);
}

void ElectronMgr::Pimpl::OnConnectedUI() {
  LOG_TRACE("[ElectronMgr::Pimpl]OnConnectedUI");
  SendToUi(ui_messages::InitedNotice(static_cast<uint64_t>(getpid())));
}

void ElectronMgr::Pimpl::OnDisConnectedUI() {
  LOG_TRACE("[ElectronMgr::Pimpl]OnDisConnectedUI");
  std::shared_ptr<IAppExit> app_exit;
  {
    std::lock_guard<std::mutex> guard(app_exit_lock_);
    app_exit = app_exit_;
  }
  if (!app_exit) {
    LOG_KEYINFO("[ElectronMgr::Pimpl]OnDisConnectedUI, no application to quit");
    return;
  }
  app_exit->Exit();
}

void ElectronMgr::Pimpl::SendToUi(const orbion_data::ob_ui::OrbionMessage& message) {
  if (ui_ipc_) ui_ipc_->SendData2Electron(message);
}

}  // namespace orbion_mac::modules
