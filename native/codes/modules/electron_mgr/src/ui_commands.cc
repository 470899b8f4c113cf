// The UI's commands, handed to the components that serve them. They arrive
// on the UI socket's receive thread, one at a time.
#include <string>
#include <utility>

#include "common_info.h"
#include "electron_mgr_pimpl.h"
#include "feedback_utils.h"
#include "frame_log.h"
#include "kravik_helper.h"
#include "log_secret.h"
#include "log_utils.h"
#include "qos_command.h"
#include "singleton.h"
#include "ui_messages.h"

namespace orbion_mac::modules {

namespace {

namespace ui = orbion_data::ob_ui;
using ui::OrbionMessage;

// The store is shared by the whole process: the ticket written by the init notify is the one a
// later update notify is compared with.
base::CommonInfo& Store() { return common::Singleton<base::CommonInfo>::GetInstance(); }

}  // namespace

void ElectronMgr::Pimpl::OnUIData(OrbionMessage& message) {
  LOG_FRAME_TRACE("[ElectronMgr::Pimpl]OnUIData");
  using Handler = void (Pimpl::*)(const OrbionMessage&);
  // The table is searched from the top and the first match takes the message, so each command
  // needs one entry here. A handler without an entry is not reached, and its command ends in the
  // refusal below.
  static constexpr std::pair<ui::OrbionCmd, Handler> kHandlers[] = {
      {ui::CMD_UI2OB_LAUNCH_GAME_REQUEST, &Pimpl::OnRecvUILaunchGameReq},
      {ui::CMD_UI2OB_STOP_GAME_REQUEST, &Pimpl::OnRecvUIStopGameReq},
      {ui::CMD_UI2OB_TICKET_UPDATE_NOTIFY, &Pimpl::OnRecvUIUpdateZnlTicketNotify},
      {ui::CMD_UI2OB_GAME_INFO_REQUEST, &Pimpl::OnRecvUIGameInfoReq},
      {ui::CMD_UI2OB_TICKET_INIT_NOTIFY, &Pimpl::OnRecvUITicketInitNotify},
      {ui::CMD_UI2OB_GAME_ASSIST_REQUEST, &Pimpl::OnRecvUIGameAssistReq},
      {ui::CMD_UI2OB_GAME_ASSIST_SET_REQ, &Pimpl::OnRecvUIGameAssistSetReq},
      {ui::CMD_UI2OB_UPLOAD_LOG_REQUEST, &Pimpl::OnRecvUIUploadLogReq},
  };
  for (const auto& [cmd, handler] : kHandlers) {
    if (message.cmd() == cmd) {
      frame_log::Handle();
      (this->*handler)(message);
      return;
    }
  }
  // Any other command is ignored. A UI may send them without end: past the
  // first few of a connection they are only counted (frame_log.h).
  frame_log::Refuse(frame_log::Refusal::kUnknownCommand);
}

void ElectronMgr::Pimpl::OnRecvUILaunchGameReq(const OrbionMessage& message) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUILaunchGameReq");
  if (!ui_ipc_ || !game_mgr_) return;
  const auto& request = message.launch_game_req();
  // Code 0 sends nothing from here. Any other code is answered at once: a request with sequence 7
  // refused with code 3 gives an answer with sequence 7, ret false and error code 3.
  const int code = game_mgr_->LaunchGame(request);
  // An accepted launch is answered by the game manager when it ends.
  if (code == 0) return;
  SendToUi(ui_messages::LaunchRefusal(message.req_seq(), request.game_id(), code));
}

void ElectronMgr::Pimpl::OnRecvUIStopGameReq(const OrbionMessage& message) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUIStopGameReq");
  if (!ui_ipc_ || !game_mgr_) return;
  const uint64_t game_id = message.stop_game_req().game_id();
  // Unlike a launch, a stop is answered here for success and failure alike, since code 0 also goes
  // through StopAnswer.
  const int code = game_mgr_->StopGame(game_id);
  SendToUi(ui_messages::StopAnswer(message.req_seq(), game_id, code));
}

void ElectronMgr::Pimpl::OnRecvUIUpdateZnlTicketNotify(const OrbionMessage& message) {
  if (!ui_ipc_ || !game_mgr_) {
    LOG_ERROR("[ElectronMgr::Pimpl]OnRecvUIUpdateZnlTicketNotify, not ready");
    return;
  }
  const std::string& ticket = message.ticket_update_notify().znl_ticket();
  // A ticket equal to the stored one ends here. After an init notify with ticket A, an update to A
  // does nothing, while an update to B goes on to the game manager. This handler does not write
  // the store itself.
  if (Store().GetStringValue(base::kCommonInfoStringZnlTicket) == ticket) return;
  game_mgr_->UpdateZnlTicket(ticket);
}

// Update calls this too, with an envelope that has only its command set, so nothing beyond the
// command may be expected of `request`. The answer therefore echoes no sequence number.
void ElectronMgr::Pimpl::OnRecvUIGameInfoReq(const OrbionMessage& request) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnRecvGameInfoReq, cmd: {}", static_cast<int>(request.cmd()));
  if (!ui_ipc_) return;
  // Without a game manager the UI is still answered, from this untouched GameInfo.
  GameInfo info;
  if (game_mgr_) {
    game_mgr_->GetGameInfo(&info);
    LOG_TRACE("[ElectronMgr::Pimpl]OnRecvGameInfoReq, game_id: {}, status: {}", info.game_id, info.status);
  }
  SendToUi(ui_messages::GameInfoAnswer(info.game_id, info.status));
}

void ElectronMgr::Pimpl::OnRecvUITicketInitNotify(const OrbionMessage& message) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUITicketInitNotify");
  const uint64_t user_id = message.ticket_init_notify().znl_id();
  const std::string& ticket = message.ticket_init_notify().znl_ticket();
  // Both values are checked before either is stored, so a notify that lacks one leaves the
  // previous user's id and ticket in place together.
  if (user_id == 0 || ticket.empty()) {
    LOG_ERROR("[ElectronMgr::Pimpl]OnRecvTicketInitNotify, param invalid");
    return;
  }
  LOG_TRACE("znl_id: {}", user_id);
  LOG_TRACE("znl_ticket: {}", SecretForLog(ticket));
  // The id and ticket are stored before the assistant queries below go out, so work started by
  // those queries already finds the new user in the store.
  Store().SetValue(base::kCommonInfoLongZnlId, user_id);
  Store().SetValue(base::kCommonInfoStringZnlTicket, ticket);
  const std::string user_text = std::to_string(user_id);
  common::KravikHelper::GetInstance().UpdateUserId(user_text.c_str());
  common::QosReporter::Instance().SetUid(user_text);
  // A new user: the settings of every game are read again. They reach the
  // UI only for games it asked for.
  if (!assist_mgr_) return;
  // True asks for a direct query, where the UI's own request passes false and may be answered from
  // the cache. No ask is added here, so these queries alone do not entitle the UI to an answer.
  for (uint64_t game_id : kAssistGames) assist_mgr_->AsyncQueryGameAssist(game_id, true);
}

void ElectronMgr::Pimpl::OnRecvUIGameAssistReq(const OrbionMessage& message) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUIGameAssistReq");
  const uint64_t game_id = message.game_assist_req().game_id();
  // Checked before the ask is recorded, so an unsupported id leaves no ask behind. The UI gets no
  // answer for it, only the log has a line.
  if (!IsAssistGame(game_id)) {
    LOG_ERROR("[ElectronMgr::Pimpl]OnRecvUIGameAssistReq, game_id {} not supported", game_id);
    return;
  }
  if (!assist_mgr_) {
    // No component to ask: the UI hears at once that there are none.
    SendToUi(ui_messages::AssistAnswer(game_id, false));
    return;
  }
  // The ask must be recorded before the query. A cached answer runs the matching OnXxxAssistRecv
  // inside the query call, and AnswerOnce would then look for an ask that had not been added yet.
  assist_asks_.Add(game_id);
  // Outside the asks' lock: a cached answer comes back inside this call.
  assist_mgr_->AsyncQueryGameAssist(game_id, false);
}

void ElectronMgr::Pimpl::OnRecvUIGameAssistSetReq(const OrbionMessage& message) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnRecvUIGameAssistSetReq");
  const uint64_t game_id = message.game_assist_set_req().game_id();
  if (!IsAssistGame(game_id)) {
    LOG_ERROR("[ElectronMgr::Pimpl]OnRecvUIGameAssistSetReq, game_id {} not supported", game_id);
    return;
  }
  // The whole envelope is passed on, because the settings to store are in its payload. The UI gets
  // no answer from this handler, with or without an assistant manager.
  if (assist_mgr_) assist_mgr_->AsyncReportGameAssist(message, game_id);
}

void ElectronMgr::Pimpl::OnRecvUIUploadLogReq(const OrbionMessage& message) {
  const auto& request = message.upload_log_req();
  // Both ids are needed to start an upload. If either is empty the request ends here, without an
  // answer or a log line.
  if (request.app_id_in_trace_sys().empty() || request.feedback_id_in_trace_sys().empty()) return;
  common::Singleton<base::FeedbackUtils>::GetInstance().UploadLogFiles(request.app_id_in_trace_sys(),
                                                                       request.feedback_id_in_trace_sys());
}

}  // namespace orbion_mac::modules
