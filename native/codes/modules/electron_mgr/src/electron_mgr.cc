#include "electron_mgr.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>

#include "assist_mgr_interface.h"
#include "common_info.h"
#include "component_mgr.h"
#include "component_names.h"
#include "feedback_utils.h"
#include "game_mgr_interface.h"
#include "idownload_mgr.h"
#include "ipc_electron_ui_interface.h"
#include "kravik_helper.h"
#include "log_secret.h"
#include "log_utils.h"
#include "orbion_app.h"
#include "qos_command.h"
#include "singleton.h"

namespace orbion_mac::modules {

namespace {

using orbion_data::ob_ui::OrbionMessage;

// How long after the first tick the UI is told the game state unasked.
constexpr std::chrono::milliseconds kGameInfoDelay{5000};

base::CommonInfo& Store() { return common::Singleton<base::CommonInfo>::GetInstance(); }

}  // namespace

// Threads: the UI commands arrive on the UI socket's receive thread, the
// game manager's events on the plug-in thread, pool workers or the main
// thread, assistant answers on the thread that completes them, Update on
// the main thread. `mutex` guards `assist_query_games` only; it is never
// held while the bridge calls the assistant manager (whose answer may come
// back inside the call), and it is held while an assistant answer goes to
// the UI. Sends to the UI may come from several threads at once.
class ElectronMgr::Pimpl final : public IIpcElectronUiListener,
                                 public std::enable_shared_from_this<ElectronMgr::Pimpl>,
                                 public IGameMgrListener,
                                 public IDownloadMgrListener,
                                 public IAssistMgrListener {
 public:
  bool Init() {
    LOG_TRACE("[ElectronMgr::Pimpl]Init");
    if (!common::QueryComInterface<IIpcElectronUi>(kComIpcElectron, ui_ipc) || !ui_ipc) return false;
    if (!common::QueryComInterface<IGameMgr>(kComGameMgr, game_mgr) || !game_mgr) return false;
    // The assistant and download managers are optional: without them their
    // events never come.
    if (common::QueryComInterface<IAssistMgr>(kComAssistMgr, assist_mgr) && assist_mgr) {
      std::weak_ptr<IAssistMgrListener> as_assist_listener = weak_from_this();
      assist_mgr->AddListener(as_assist_listener);
    }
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

  // ---- UI commands ----

  void OnUIData(OrbionMessage& message) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnUIData");
    switch (message.cmd()) {
      case orbion_data::ob_ui::CMD_UI2OB_LAUNCH_GAME_REQUEST:
        OnRecvUILaunchGameReq(message);
        break;
      case orbion_data::ob_ui::CMD_UI2OB_STOP_GAME_REQUEST:
        OnRecvUIStopGameReq(message);
        break;
      case orbion_data::ob_ui::CMD_UI2OB_TICKET_UPDATE_NOTIFY:
        OnRecvUIUpdateZnlTicketNotify(message);
        break;
      case orbion_data::ob_ui::CMD_UI2OB_GAME_INFO_REQUEST:
        OnRecvUIGameInfoReq(message);
        break;
      case orbion_data::ob_ui::CMD_UI2OB_TICKET_INIT_NOTIFY:
        OnRecvUITicketInitNotify(message);
        break;
      case orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_REQUEST:
        OnRecvUIGameAssistReq(message);
        break;
      case orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_SET_REQ:
        OnRecvUIGameAssistSetReq(message);
        break;
      case orbion_data::ob_ui::CMD_UI2OB_UPLOAD_LOG_REQUEST:
        OnRecvUIUploadLogReq(message);
        break;
      default:
        break;
    }
  }

  void OnRecvUILaunchGameReq(const OrbionMessage& message) {
    LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUILaunchGameReq");
    if (!ui_ipc || !game_mgr) return;
    const auto& request = message.launch_game_req();
    int code = game_mgr->LaunchGame(request);
    // An accepted launch is answered by the game manager when it ends.
    if (code == 0) return;
    OrbionMessage answer;
    answer.set_cmd(orbion_data::ob_ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
    answer.set_rsp_seq(message.req_seq());
    auto* rsp = answer.mutable_launch_game_rsp();
    rsp->set_game_id(request.game_id());
    rsp->set_ret(false);
    rsp->set_error_type(orbion_data::ob_ui::LAUNCH_GAME_ERROR_COMMON_ERROR);
    auto* error = rsp->mutable_error_info();
    error->set_code(static_cast<uint32_t>(code));
    error->set_sub_code(0);
    error->set_error_info("");
    ui_ipc->SendData2Electron(answer);
  }

  void OnRecvUIStopGameReq(const OrbionMessage& message) {
    LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUIStopGameReq");
    if (!ui_ipc || !game_mgr) return;
    const uint64_t game_id = message.stop_game_req().game_id();
    int code = game_mgr->StopGame(game_id);
    OrbionMessage answer;
    answer.set_cmd(orbion_data::ob_ui::CMD_OB2UI_STOP_GAME_RESPONSE);
    answer.set_rsp_seq(message.req_seq());
    auto* rsp = answer.mutable_stop_game_rsp();
    rsp->set_game_id(game_id);
    // The UI reads this flag as "the stop failed".
    rsp->set_ret(code != 0);
    if (code != 0) {
      auto* error = rsp->mutable_error_info();
      error->set_code(static_cast<uint32_t>(code));
      error->set_sub_code(0);
      error->set_error_info("");
    }
    ui_ipc->SendData2Electron(answer);
  }

  void OnRecvUIUpdateZnlTicketNotify(const OrbionMessage& message) {
    if (!ui_ipc || !game_mgr) {
      LOG_ERROR("[ElectronMgr::Pimpl]OnRecvUIUpdateZnlTicketNotify, not ready");
      return;
    }
    const std::string& ticket = message.ticket_update_notify().znl_ticket();
    if (Store().GetStringValue(base::kCommonInfoStringZnlTicket) == ticket) return;
    game_mgr->UpdateZnlTicket(ticket);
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

  void OnRecvUITicketInitNotify(const OrbionMessage& message) {
    LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUITicketInitNotify");
    const uint64_t user_id = message.ticket_init_notify().znl_id();
    const std::string& ticket = message.ticket_init_notify().znl_ticket();
    if (user_id == 0 || ticket.empty()) {
      LOG_ERROR("[ElectronMgr::Pimpl]OnRecvTicketInitNotify, param invalid");
      return;
    }
    LOG_TRACE("znl_id: {}", user_id);
    LOG_TRACE("znl_ticket: {}", SecretForLog(ticket));
    Store().SetValue(base::kCommonInfoLongZnlId, user_id);
    Store().SetValue(base::kCommonInfoStringZnlTicket, ticket);
    const std::string user_text = std::to_string(user_id);
    common::KravikHelper::GetInstance().UpdateUserId(user_text.c_str());
    common::QosReporter::Instance().SetUid(user_text);
    // A new user: the settings of every game are read again. They reach the
    // UI only for games it asked for.
    if (assist_mgr) {
      for (uint64_t game_id : kAssistGames) {
        assist_mgr->AsyncQueryGameAssist(game_id, true);
      }
    }
  }

  void OnRecvUIGameAssistReq(const OrbionMessage& message) {
    LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUIGameAssistReq");
    const uint64_t game_id = message.game_assist_req().game_id();
    if (!IsAssistGame(game_id)) {
      LOG_ERROR("[ElectronMgr::Pimpl]OnRecvUIGameAssistReq, game_id {} not supported", game_id);
      return;
    }
    if (assist_mgr) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        assist_query_games.insert(game_id);
      }
      // Outside the lock: a cached answer comes back inside this call.
      assist_mgr->AsyncQueryGameAssist(game_id, false);
      return;
    }
    if (!ui_ipc) return;
    OrbionMessage answer;
    answer.set_cmd(orbion_data::ob_ui::CMD_OB2UI_GAME_ASSIST_RESPONSE);
    answer.mutable_game_assist_rsp()->set_game_id(game_id);
    answer.mutable_game_assist_rsp()->set_ret(false);
    ui_ipc->SendData2Electron(answer);
  }

  void OnRecvUIGameAssistSetReq(const OrbionMessage& message) {
    LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUIGameAssistSetReq");
    const uint64_t game_id = message.game_assist_set_req().game_id();
    if (!IsAssistGame(game_id)) {
      LOG_ERROR("[ElectronMgr::Pimpl]OnRecvUIGameAssistSetReq, game_id {} not supported", game_id);
      return;
    }
    if (assist_mgr) assist_mgr->AsyncReportGameAssist(message, game_id);
  }

  void OnRecvUIUploadLogReq(const OrbionMessage& message) {
    const auto& request = message.upload_log_req();
    if (request.app_id_in_trace_sys().empty() || request.feedback_id_in_trace_sys().empty()) return;
    common::Singleton<base::FeedbackUtils>::GetInstance().UploadLogFiles(request.app_id_in_trace_sys(),
                                                                         request.feedback_id_in_trace_sys());
  }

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

  // ---- game manager events ----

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

  // ---- download manager events: logged, nothing reaches the UI ----

  void OnDownloadProgress(uint32_t, uint32_t, uint64_t, uint64_t, uint32_t) override {}

  void OnDownloadResult(uint32_t task_id, uint32_t /*user_data*/, uint32_t result) override {
    LOG_KEYINFO("[ElectronMgr::Pimpl]OnDownloadResult, task_id:{}, error_code:{}", task_id, result);
  }

  // ---- assistant answers ----

  void OnHbdAssistRecv(const orbion_data::ob_ui::HBDAssistInfo& info, bool ok) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnHbdAssistRecv");
    SendAssistAnswer(kAssistGameHbd, ok, [&](orbion_data::ob_ui::OB2UIGameAssistRsp& rsp) {
      *rsp.mutable_hbd_assist_info() = info;
    });
  }

  void OnMrtAssistRecv(const orbion_data::ob_ui::MRTAssistInfo& info, bool ok) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnMrtAssistRecv");
    SendAssistAnswer(kAssistGameMrt, ok, [&](orbion_data::ob_ui::OB2UIGameAssistRsp& rsp) {
      *rsp.mutable_mrt_assist_info() = info;
    });
  }

  void OnQvrAssistRecv(const orbion_data::ob_ui::QVRAssistInfo& info, bool ok) override {
    LOG_TRACE("[ElectronMgr::Pimpl]OnQvrAssistRecv");
    SendAssistAnswer(kAssistGameQvr, ok, [&](orbion_data::ob_ui::OB2UIGameAssistRsp& rsp) {
      *rsp.mutable_qvr_assist_info() = info;
    });
  }

  std::shared_ptr<IIpcElectronUi> ui_ipc;
  std::shared_ptr<IGameMgr> game_mgr;
  std::shared_ptr<IDownloadMgr> download_mgr;
  std::shared_ptr<IAssistMgr> assist_mgr;
  std::mutex mutex;
  // Games whose settings the UI asked for and has not been sent yet.
  std::set<uint64_t> assist_query_games;

 private:
  // An answer reaches the UI only when it asked for that game, once per ask.
  template <class Fill>
  void SendAssistAnswer(uint64_t game_id, bool ok, Fill&& fill) {
    std::lock_guard<std::mutex> guard(mutex);
    if (assist_query_games.count(game_id) == 0 || !ui_ipc) return;
    assist_query_games.erase(game_id);
    OrbionMessage answer;
    answer.set_cmd(orbion_data::ob_ui::CMD_OB2UI_GAME_ASSIST_RESPONSE);
    auto* rsp = answer.mutable_game_assist_rsp();
    rsp->set_game_id(game_id);
    rsp->set_ret(ok);
    fill(*rsp);
    ui_ipc->SendData2Electron(answer);
  }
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
