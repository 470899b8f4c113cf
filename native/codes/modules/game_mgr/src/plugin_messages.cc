// The plug-in side's messages: its ready notice, launch and stop answers,
// cloud-time consumption, requests for more free time, and the end of its
// connection. Everything here runs on the plug-in connection's receive
// thread, inside the plug-in endpoint's locks.
#include <chrono>

#include "common_info_store.h"
#include "frame_log.h"
#include "game_mgr_pimpl.h"
#include "game_action_qos.h"
#include "http_request_utils.h"
#include "launch_codes.h"
#include "launch_rules.h"
#include "log_utils.h"
#include "singleton.h"

namespace orbion_mac::modules {

namespace {

using orbion_data::ob_gs::GSOrbionMessage;

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The states a peer may report; anything else is not a state of ours.
bool IsGameStatus(int32_t status) {
  return status >= orbion_data::ob_gs::GAME_STATUS_UNKNOWN && status <= orbion_data::ob_gs::GAME_STATUS_STOPPING;
}

}  // namespace

bool GameMgr::Pimpl::Matches(uint64_t game_id) {
  std::lock_guard<std::mutex> guard(mutex);
  return game_id == pending_request->game_id();
}

void GameMgr::Pimpl::OnStreamcoreData(GSOrbionMessage& message) {
  LOG_FRAME_TRACE("[GameMgr::Pimpl]OnStreamcoreData, cmd: {}", static_cast<int>(message.cmd()));
  // Each handler's lines come after the frame's (frame_log.h).
  switch (message.cmd()) {
    case orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE:
      frame_log::Handle();
      OnRecvGsLaunchGameRsp(message.launch_game_rsp());
      break;
    case orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE:
      frame_log::Handle();
      OnRecvGsStopGameRsp(message.stop_game_rsp());
      break;
    case orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY:
      frame_log::Handle();
      OnRecvGsInitedNotify(message.inited_notify());
      break;
    case orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY:
      frame_log::Handle();
      OnConsumingStartNotify(message.consuming_start_notify());
      break;
    case orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY:
      frame_log::Handle();
      OnConsumingEndNotify(message.consuming_end_notify());
      break;
    case orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME:
      frame_log::Handle();
      OnRecvAddMoreTimeNotify(message.add_more_time_notify());
      break;
    default:
      // Every other command is ignored. The plug-in side may send them
      // without end: past the first few of a connection they are only
      // counted.
      frame_log::Refuse(frame_log::Refusal::kUnknownCommand);
      break;
  }
}

void GameMgr::Pimpl::OnRecvGsLaunchGameRsp(const orbion_data::ob_gs::G2OLaunchGameRsp& response) {
  LOG_TRACE("[GameMgr::Pimpl]OnRecvGsLaunchGameRsp, game_id: {}, ret: {}", response.game_id(), response.ret());
  const bool matches = Matches(response.game_id());
  // The UI heard of the successful launch when the plug-in program started.
  if (matches && response.ret()) return;

  ReportQos(base::kQosActionLaunchGame, base::kQosResultPluginLaunchFailed);
  orbion_data::ob_ui::OrbionMessage answer;
  answer.set_cmd(orbion_data::ob_ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
  auto* rsp = answer.mutable_launch_game_rsp();
  rsp->set_game_id(response.game_id());
  rsp->set_ret(false);
  rsp->set_error_type(orbion_data::ob_ui::LAUNCH_GAME_ERROR_COMMON_ERROR);
  auto* error = rsp->mutable_error_info();
  if (matches) {
    error->set_code(response.error_info().error_code());
    error->set_sub_code(response.error_info().error_sub_code());
    error->set_error_info(response.error_info().error_msg());
  } else {
    error->set_code(static_cast<uint32_t>(kLaunchParamInvalid));
    error->set_sub_code(0);
  }
  std::lock_guard<std::mutex> guard(mutex);
  // The launch is over before the UI hears of it: a UI that launches again
  // at once is not refused as busy.
  state.exchange(orbion_data::ob_gs::GAME_STATUS_UNKNOWN);
  pending_request = std::make_shared<orbion_data::ob_gs::O2GLaunchGameReq>();
  WalkListeners([&](IGameMgrListener& l) { l.OnLaunchGameFinished(answer); });
}

void GameMgr::Pimpl::OnRecvGsStopGameRsp(const orbion_data::ob_gs::G2OStopGameRsp& response) {
  LOG_TRACE("[GameMgr::Pimpl]OnRecvGsStopGameRsp, game_id: {}, ret: {}", response.game_id(), response.ret());
  if (Matches(response.game_id()) && response.ret()) state.exchange(orbion_data::ob_gs::GAME_STATUS_STOPPING);
}

void GameMgr::Pimpl::OnRecvGsInitedNotify(const orbion_data::ob_gs::G2OInitedNotify& notice) {
  plugin_pid.exchange(static_cast<int32_t>(static_cast<uint32_t>(notice.pid())));
  if (notice.game_id() != 0) {
    // The plug-in side already runs a game: the client takes it over.
    const int32_t status = static_cast<int32_t>(notice.status());
    LOG_TRACE("[GameMgr::Pimpl]OnRecvGsInitedNotify, game_id_recv: {}, status_recv: {}", notice.game_id(), status);
    Store().SetValue(base::kCommonInfoLongGameId, notice.game_id());
    if (notice.znl_id() != 0 && !notice.znl_ticket().empty()) {
      Store().SetValue(base::kCommonInfoLongZnlId, notice.znl_id());
      Store().SetValue(base::kCommonInfoStringZnlTicket, notice.znl_ticket());
    }
    std::lock_guard<std::mutex> guard(mutex);
    pending_request->set_game_id(notice.game_id());
    pending_request->mutable_user_info()->set_znl_id(notice.znl_id());
    auto* certificate = pending_request->mutable_certi_info_oba();
    certificate->set_znl_id(notice.znl_id());
    certificate->set_channeled_znl_ticket(notice.znl_ticket());
    // The state last: whoever sees the game's state also finds its values.
    if (IsGameStatus(status)) {
      state.exchange(status);
    } else {
      LOG_ERROR("[GameMgr::Pimpl]OnRecvGsInitedNotify, status {} is no game status, state stays {}", status,
                state.load());
    }
    return;
  }

  // A fresh plug-in side: now it receives the launch request.
  GSOrbionMessage message;
  message.set_cmd(orbion_data::ob_gs::CMD_O2G_LAUNCH_GAME_REQUEST);
  {
    std::lock_guard<std::mutex> guard(mutex);
    *message.mutable_launch_game_req() = *pending_request;
  }
  const auto& request = message.launch_game_req();
  LOG_TRACE("[GameMgr::Pimpl]OnRecvGsInitedNotify, game_id: {}", request.game_id());
  LOG_TRACE("[GameMgr::Pimpl]OnRecvGsInitedNotify, session_id: {}", request.session_id());
  LOG_TRACE("[GameMgr::Pimpl]OnRecvGsInitedNotify, game_name: {}", request.game_name());
  if (cloud_plugin) cloud_plugin->SendData2CloudPlugin(message);
}

void GameMgr::Pimpl::OnConsumingStartNotify(const orbion_data::ob_gs::G2OConsumingStartNotify& notice) {
  LOG_TRACE("[GameMgr::Pimpl]OnConsumingStartNotify, game_id: {}", notice.game_id());
  if (!Matches(notice.game_id())) return;
  consuming_start.exchange(NowSeconds());
  state.exchange(orbion_data::ob_gs::GAME_STATUS_RUNNING);
  ReportQos(base::kQosActionLaunchGame, base::kQosResultSuccess);
  std::lock_guard<std::mutex> guard(mutex);
  WalkListeners([&](IGameMgrListener& l) { l.OnGameTimeConsumingStart(notice.game_id()); });
}

void GameMgr::Pimpl::OnConsumingEndNotify(const orbion_data::ob_gs::G2OConsumingEndNotify& notice) {
  LOG_TRACE("[GameMgr::Pimpl]OnConsumingEndNotify, game_id: {}", notice.game_id());
  if (!Matches(notice.game_id())) return;
  int64_t started = consuming_start.exchange(-1);
  if (started > 0) {
    int64_t duration = NowSeconds() - started;
    if (duration >= 0) ReportQos(base::kQosActionConsumingEnd, base::kQosResultSuccess, std::to_string(duration));
  }
  state.exchange(orbion_data::ob_gs::GAME_STATUS_STOPPING);
  std::lock_guard<std::mutex> guard(mutex);
  WalkListeners([&](IGameMgrListener& l) { l.OnGameTimeConsumingEnd(notice.game_id()); });
}

void GameMgr::Pimpl::OnRecvAddMoreTimeNotify(const orbion_data::ob_gs::G2OAddMoreTimeNotify& notice) {
  LOG_TRACE("[GameMgr::Pimpl]OnRecvAddMoreTimeNotify, game_id: {}", notice.game_id());
  const uint64_t game_id = notice.game_id();
  auto param = std::make_shared<base::ActiveUserCloudTimeParam>();
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (game_id != pending_request->game_id()) return;
    // The call in flight for this game answers this notice too.
    if (!add_time_calls.insert(game_id).second) return;
    param->znl_id = pending_request->user_info().znl_id();
    param->vireo_cloud_channel_id = static_cast<int32_t>(pending_request->channel());
  }
  param->game_id = game_id;
  std::weak_ptr<Pimpl> weak = weak_from_this();
  const bool queued = common::Singleton<base::HttpRequestUtils>::GetInstance().AsyncActiveUserCloudTime(
      param,
      [weak, game_id](base::QueryProtoResult* result) {
        LOG_TRACE("[GameMgr::Pimpl]AsyncActiveUserCloudTime, callback");
        std::shared_ptr<Pimpl> self = weak.lock();
        if (!self) return;
        {
          // Before the outcome is reported: a notice that follows it may
          // start the next call.
          std::lock_guard<std::mutex> guard(self->mutex);
          self->add_time_calls.erase(game_id);
        }
        if (std::optional<base::CommonInfoQosResult> failure = launch_rules::AddMoreTimeQosResult(result)) {
          self->ReportQos(base::kQosActionLaunchGame, *failure);
        }
      },
      5);
  if (!queued) {
    std::lock_guard<std::mutex> guard(mutex);
    add_time_calls.erase(game_id);
  }
}

void GameMgr::Pimpl::OnGsConnected() {
  LOG_TRACE("[GameMgr::Pimpl]OnGsConnected");
  std::lock_guard<std::mutex> guard(mutex);
  connection_run = plugin_run;
}

void GameMgr::Pimpl::OnGsDisConnected() {
  LOG_TRACE("[GameMgr::Pimpl]OnGsDisConnected");
  uint64_t game_id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (connection_run != plugin_run) {
      // A program started for an earlier launch (asked to terminate by the
      // start of the current one, or gone on its own): its end is not the
      // end of the game the current program is starting.
      LOG_TRACE("[GameMgr::Pimpl]OnGsDisConnected, plug-in run {} ended, the pending launch belongs to run {}",
                connection_run, plugin_run);
      return;
    }
    game_id = EndGame();
  }
  TellGameStopped(game_id, base::kQosActionStopGame, base::kQosResultSuccess);
}

void GameMgr::Pimpl::OnPluginExited(uint64_t run, int pid, int wait_status) {
  LOG_TRACE("[GameMgr::Pimpl]OnPluginExited, run: {}, pid: {}, wait status: {}", run, pid, wait_status);
  uint64_t game_id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // A replaced run changes nothing; a run whose side connected ends with
    // its connection.
    if (run != plugin_run || connection_run == run) return;
    LOG_ERROR("[GameMgr::Pimpl]OnPluginExited, the plug-in program ended before its side connected");
    plugin_run = 0;
    game_id = EndGame();
  }
  TellGameStopped(game_id, base::kQosActionLaunchGame, base::kQosResultPluginNotStarted);
}

uint64_t GameMgr::Pimpl::EndGame() {
  state.exchange(orbion_data::ob_gs::GAME_STATUS_UNKNOWN);
  plugin_pid.exchange(-1);
  return pending_request->game_id();
}

void GameMgr::Pimpl::TellGameStopped(uint64_t game_id, base::CommonInfoQosActionType action,
                                     base::CommonInfoQosResult result) {
  ReportQos(action, result);
  std::lock_guard<std::mutex> guard(mutex);
  WalkListeners([&](IGameMgrListener& l) { l.OnGameStopped(game_id); });
}

}  // namespace orbion_mac::modules
