// The events of the game, download and assistant managers, turned into
// messages for the UI. They come on the threads of those components.
#include "electron_mgr_pimpl.h"
#include "log_utils.h"
#include "ui_messages.h"

namespace orbion_mac::modules {

namespace ui = orbion_data::ob_ui;

// ---- game manager ----

void ElectronMgr::Pimpl::OnGameTimeConsumingStart(uint64_t game_id) {
  // Init registers with the game manager as its last step, after InitSocket, so the UI has had its
  // inited notice before this or the other game events can be sent.
  LOG_TRACE("[ElectronMgr::Pimpl]OnGameTimeConsumingStart, game_id: {}", game_id);
  SendToUi(ui_messages::ConsumingStartNotice(game_id));
}

void ElectronMgr::Pimpl::OnGameTimeConsumingEnd(uint64_t game_id) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnGameTimeConsumingEnd, game_id: {}", game_id);
  SendToUi(ui_messages::ConsumingEndNotice(game_id));
}

void ElectronMgr::Pimpl::OnLaunchGameFinished(const ui::OrbionMessage& message) {
  // When the message has no launch answer, protobuf's const accessor returns a default payload, so
  // the log line needs no check of its own.
  LOG_TRACE("[ElectronMgr::Pimpl]OnLaunchGameFinished, {}", message.launch_game_rsp().game_id());
  // The game manager built the whole answer.
  SendToUi(message);
}

void ElectronMgr::Pimpl::OnGameStopped(uint64_t game_id) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnGameStopped, game_id: {}", game_id);
  SendToUi(ui_messages::GameEndNotice(game_id));
}

// ---- download manager ----

void ElectronMgr::Pimpl::OnDownloadProgress(uint32_t, uint32_t, uint64_t, uint64_t, uint32_t) {}

void ElectronMgr::Pimpl::OnDownloadResult(uint32_t task_id, uint32_t /*user_data*/, uint32_t result) {
  LOG_KEYINFO("[ElectronMgr::Pimpl]OnDownloadResult, task_id:{}, error_code:{}", task_id, result);
}

// ---- assistant manager ----

template <class Fill>
void ElectronMgr::Pimpl::SendAssistAnswer(uint64_t game_id, bool ok, Fill&& fill) {
  // The endpoint is checked before AnswerOnce, so without one the ask is left untouched and no
  // answer is built.
  if (!ui_ipc_) return;
  assist_asks_.AnswerOnce(game_id, [&] {
    ui::OrbionMessage answer = ui_messages::AssistAnswer(game_id, ok);
    // AssistAnswer has already written the game id and ret into this same payload. `fill` adds the
    // settings beside them, so it must not clear or replace the payload.
    fill(*answer.mutable_game_assist_rsp());
    ui_ipc_->SendData2Electron(answer);
  });
}

void ElectronMgr::Pimpl::OnHbdAssistRecv(const ui::HBDAssistInfo& info, bool ok) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnHbdAssistRecv");
  // The settings are copied in whatever `ok` says, so a failed answer carries ret false together
  // with the info the component passed. Of the three games' settings fields only this one is
  // touched.
  SendAssistAnswer(kAssistGameHbd, ok, [&](ui::OB2UIGameAssistRsp& rsp) { *rsp.mutable_hbd_assist_info() = info; });
}

void ElectronMgr::Pimpl::OnMrtAssistRecv(const ui::MRTAssistInfo& info, bool ok) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnMrtAssistRecv");
  SendAssistAnswer(kAssistGameMrt, ok, [&](ui::OB2UIGameAssistRsp& rsp) { *rsp.mutable_mrt_assist_info() = info; });
}

void ElectronMgr::Pimpl::OnQvrAssistRecv(const ui::QVRAssistInfo& info, bool ok) {
  LOG_TRACE("[ElectronMgr::Pimpl]OnQvrAssistRecv");
  SendAssistAnswer(kAssistGameQvr, ok, [&](ui::OB2UIGameAssistRsp& rsp) { *rsp.mutable_qvr_assist_info() = info; });
}

}  // namespace orbion_mac::modules
