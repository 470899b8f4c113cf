#include "launch_chain.h"

#include "common_info_store.h"
#include "deploy_settings.h"
#include "game_action_qos.h"
#include "hashids.h"
#include "launch_codes.h"
#include "launch_rules.h"
#include "log_secret.h"
#include "log_utils.h"
#include "singleton.h"

namespace orbion_mac::modules {

namespace {

using orbion_data::ob_ui::UI2OBLaunchGameReq;

// Every web step of a launch waits at most this long for its answer.
constexpr uint16_t kWebTimeoutSeconds = 5;
constexpr uint64_t kGameTypeNeedsLoginTicket = 1;
// Account types 0 and 1 are known; type 0 third ids are Hashids texts.
constexpr uint32_t kAccountTypeHashids = 0;
constexpr uint32_t kFirstUnknownAccountType = 2;

base::HttpRequestUtils& Web() { return common::Singleton<base::HttpRequestUtils>::GetInstance(); }

// The account service's encoding of type-0 third ids.
const hashidsxx::Hashids& ThirdIdDecoder() {
  static const hashidsxx::Hashids decoder(common::DeploySettings::Get().hashids_salt, 0,
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
  return decoder;
}

}  // namespace

int GameMgr::Pimpl::LaunchGame(const UI2OBLaunchGameReq& request) {
  LOG_TRACE("[GameMgr::Pimpl]LaunchGame, game_id: {}, current_state: {}", request.game_id(), state.load());
  // The state stays "unknown" until the plug-in program starts, so a chain
  // under way is told by this flag: a second request meanwhile would race
  // the first one for the session values and the pending request.
  bool idle = false;
  if (!launching.compare_exchange_strong(idle, true)) {
    LOG_ERROR("[GameMgr::Pimpl]LaunchGame, game_id: {}, refused: a launch is under way", request.game_id());
    return kLaunchBusy;
  }
  // The state is read only once the flag is ours: a chain sets the state
  // before it lets the flag go, so a request that comes as a chain ends
  // sees either the flag or the new state, never neither.
  if (state.load() != orbion_data::ob_gs::GAME_STATUS_UNKNOWN) {
    launching.exchange(false);
    return kLaunchBusy;
  }
  if (!cloud_plugin) {
    launching.exchange(false);
    return kLaunchParamInvalid;
  }
  // The session describes the latest launch the UI asked for, also one the
  // parameter check will refuse: the UI's game info and the game QoS records
  // then name that request's game and user. A refusal above (busy, no
  // plug-in endpoint) leaves the session to the launch or game under way.
  Store().SetValue(base::kCommonInfoLongGameId, request.game_id());
  Store().SetValue(base::kCommonInfoLongZnlId, launch_rules::UserId(request));
  Store().SetValue(base::kCommonInfoStringZnlTicket, launch_rules::PlatformTicket(request));
  LOG_TRACE("[GameMgr::Pimpl]LaunchGame, gameType: {}, client_key: {}", request.game_type(),
            SecretForLog(request.pvlm_ticket_info().client_key()));
  std::make_shared<LaunchChain>(weak_from_this(), request)->Start();
  return kLaunchOk;
}

LaunchChain::LaunchChain(std::weak_ptr<GameMgr::Pimpl> manager, const UI2OBLaunchGameReq& request)
    : manager_(std::move(manager)), request_(request) {
  answer_.set_cmd(orbion_data::ob_ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
  auto* rsp = answer_.mutable_launch_game_rsp();
  rsp->set_game_id(request.game_id());
  rsp->set_ret(false);
  rsp->set_error_type(orbion_data::ob_ui::LAUNCH_GAME_ERROR_COMMON_ERROR);
  rsp->mutable_error_info()->set_code(0);
}

void LaunchChain::Start() {
  chain_ = std::make_shared<common::Promise>();
  std::shared_ptr<LaunchChain> self = shared_from_this();
  const std::function<void()> steps[] = {
      [self] { self->CheckParams(); },      [self] { self->RefreshLoginTicket(); },
      [self] { self->JudgeLogin(); },       [self] { self->QueryAvailStatus(); },
      [self] { self->JudgeAvailability(); }, [self] { self->StartPlugin(); },
  };
  for (const auto& step : steps) {
    chain_->next_sync = true;
    chain_->Then(step);
  }
  chain_->Catch([self] { self->OnFailed(); });
}

void LaunchChain::Fail(int32_t code, int32_t sub_code, base::CommonInfoQosResult qos_result, const std::string& extra) {
  auto* error = answer_.mutable_launch_game_rsp()->mutable_error_info();
  error->set_code(static_cast<uint32_t>(code));
  error->set_sub_code(static_cast<uint32_t>(sub_code));
  error->set_error_info("");
  if (std::shared_ptr<GameMgr::Pimpl> manager = manager_.lock()) {
    manager->ReportQos(base::kQosActionLaunchGame, qos_result, extra);
  }
  chain_->Reject();
}

void LaunchChain::Finish(GameMgr::Pimpl& manager) { manager.launching.exchange(false); }

void LaunchChain::OnFailed() {
  LOG_TRACE("[GameMgr::Pimpl]LaunchGame, catch error: {}", static_cast<int>(answer_.launch_game_rsp().error_type()));
  answer_.mutable_launch_game_rsp()->set_ret(false);
  std::shared_ptr<GameMgr::Pimpl> manager = manager_.lock();
  if (!manager) return;
  Finish(*manager);
  std::lock_guard<std::mutex> guard(manager->mutex);
  manager->WalkListeners([this](IGameMgrListener& l) { l.OnLaunchGameFinished(answer_); });
}

// ---- step 1: parameters and account number ----

void LaunchChain::CheckParams() {
  if (manager_.expired()) {
    chain_->Reject();
    return;
  }
  if (!launch_rules::ParamsValid(request_)) {
    std::string summary = launch_rules::ParamSummary(request_);
    LOG_ERROR("[GameMgr::Pimpl]LaunchGame, param invalid: {}", summary);
    Fail(kLaunchParamInvalid, kSubCodeNone, base::kQosResultParamInvalid, summary);
    return;
  }
  const uint64_t user_id = launch_rules::UserId(request_);
  if (!request_.user_info().uin().empty()) {
    chain_->Resolve();
    return;
  }
  auto param = std::make_shared<base::QueryUserThirdIdParam>();
  param->user_id = std::to_string(user_id);
  param->ct = request_.pvlm_ticket_info().ct();
  std::shared_ptr<LaunchChain> self = shared_from_this();
  if (!Web().AsyncQueryUserThirdId(
          param, [self](base::QueryProtoResult* result) { self->OnThirdId(result); }, kWebTimeoutSeconds)) {
    Fail(kLaunchThirdIdFailed, kSubCodeNotSent, base::kQosResultThirdIdNotSent);
  }
}

void LaunchChain::OnThirdId(base::QueryProtoResult* result) {
  LOG_TRACE("[GameMgr::Pimpl]AsyncQueryUserThirdId, callback");
  launch_rules::ParsedAnswer parsed = launch_rules::ParseAnswer(result);
  if (!parsed.ok) {
    Fail(kLaunchThirdIdFailed, parsed.sub_code, base::kQosResultThirdIdFailed);
    return;
  }
  const uint32_t account_type = request_.user_info().account_type();
  launch_rules::ThirdIdAnswer answer = launch_rules::ReadThirdIdAnswer(parsed.json, account_type);
  if (!answer.ok) {
    Fail(kLaunchThirdIdFailed, answer.sub_code, base::kQosResultThirdIdFailed);
    return;
  }
  // Every entry of the account type is looked at; the last one counts.
  for (const std::string& third_id : answer.third_ids) {
    third_id_ = third_id;
    if (account_type == kAccountTypeHashids) {
      std::vector<uint64_t> numbers = ThirdIdDecoder().decode(third_id);
      if (numbers.empty()) {
        // Not a text of our salt: no third id rather than a wrong one.
        LOG_ERROR("[GameMgr::Pimpl]AsyncQueryUserThirdId, third id of {} characters decodes to no number",
                  third_id.size());
        third_id_.clear();
      } else {
        third_id_ = std::to_string(numbers.front());
      }
    }
    LOG_TRACE("[GameMgr::Pimpl]AsyncQueryUserThirdId, found user id: {}", third_id_);
  }
  chain_->Resolve();
}

// ---- step 2: login-ticket refresh ----

void LaunchChain::RefreshLoginTicket() {
  const auto& pvlm = request_.pvlm_ticket_info();
  if (request_.game_type() == kGameTypeNeedsLoginTicket || pvlm.client_key().empty()) {
    chain_->Resolve();
    return;
  }
  auto param = std::make_shared<base::QueryLoginTicketInfoParam>();
  param->user_id = launch_rules::UserId(request_);
  param->game_id = request_.game_id();
  param->refresh_token = pvlm.refresh_token();
  std::shared_ptr<LaunchChain> self = shared_from_this();
  if (!Web().AsyncQueryLoginTicket(
          param, [self](base::QueryProtoResult* result) { self->OnLoginTicket(result); }, kWebTimeoutSeconds)) {
    Fail(kLaunchLoginTicketFailed, kSubCodeNone, base::kQosResultLoginTicketNotSent);
  }
}

void LaunchChain::OnLoginTicket(base::QueryProtoResult* result) {
  LOG_TRACE("[GameMgr::Pimpl]AsyncQueryLoginTicketInfo, callback");
  launch_rules::ParsedAnswer parsed = launch_rules::ParseAnswer(result);
  if (!parsed.ok) {
    Fail(kLaunchLoginTicketFailed, parsed.sub_code, base::kQosResultLoginTicketFailed);
    return;
  }
  launch_rules::LoginTicketAnswer answer = launch_rules::ReadLoginTicketAnswer(parsed.json);
  if (!answer.ok) {
    Fail(kLaunchLoginTicketFailed, answer.sub_code, base::kQosResultLoginTicketFailed);
    return;
  }
  if (answer.client_key != request_.pvlm_ticket_info().client_key()) {
    Fail(kLaunchClientKeyMismatch, kSubCodeNone, base::kQosResultLoginTicketFailed);
    return;
  }
  chain_->Resolve();
}

// ---- step 3: anti-addiction judgement ----

void LaunchChain::JudgeLogin() {
  const auto& user = request_.user_info();
  if (user.account_type() >= kFirstUnknownAccountType) {
    Fail(kLaunchAccountTypeInvalid, kSubCodeNone, base::kQosResultParamInvalid);
    return;
  }
  const std::string account = user.uin().empty() ? third_id_ : user.uin();
  if (account.empty()) {
    Fail(kLaunchJudgeLoginFailed, kSubCodeNotSent, base::kQosResultParamInvalid);
    return;
  }
  auto param = std::make_shared<base::JudgeLoginPram>();
  param->account_type = static_cast<int32_t>(user.account_type());
  param->gameid = request_.game_id();
  param->znlid = launch_rules::UserId(request_);
  param->openid = user.account_id();
  param->uin = account;
  Store().SetValue(base::kCommonInfoStringUin, account);
  std::shared_ptr<LaunchChain> self = shared_from_this();
  if (!Web().AsyncJudgeLogin(
          param, [self](base::QueryProtoResult* result) { self->OnJudgeLogin(result); }, kWebTimeoutSeconds)) {
    Fail(kLaunchJudgeLoginFailed, kSubCodeNotSent, base::kQosResultJudgeLoginNotSent);
  }
}

void LaunchChain::OnJudgeLogin(base::QueryProtoResult* result) {
  LOG_TRACE("[GameMgr::Pimpl]AsyncJudgeLogin, callback");
  launch_rules::ParsedAnswer parsed = launch_rules::ParseAnswer(result);
  if (!parsed.ok) {
    Fail(kLaunchJudgeLoginFailed, parsed.sub_code, base::kQosResultJudgeLoginFailed);
    return;
  }
  launch_rules::JudgeLoginAnswer answer = launch_rules::ReadJudgeLoginAnswer(
      parsed.json, launch_rules::GuardPageUrl(common::DeploySettings::Get().guard_host));
  if (!answer.ok) {
    Fail(kLaunchJudgeLoginFailed, answer.sub_code, base::kQosResultJudgeLoginFailed);
    return;
  }
  if (answer.verdict == launch_rules::JudgeVerdict::kContinue) {
    chain_->Resolve();
    return;
  }
  auto* rsp = answer_.mutable_launch_game_rsp();
  rsp->set_error_type(static_cast<orbion_data::ob_ui::LaunchGameErrorType>(answer.error_type));
  auto* more = rsp->mutable_more_info();
  more->set_title(answer.title);
  more->set_msg(answer.msg);
  more->set_url(answer.url);
  std::shared_ptr<GameMgr::Pimpl> manager = manager_.lock();
  switch (answer.verdict) {
    case launch_rules::JudgeVerdict::kRealNameRequired:
      Fail(kLaunchJudgeLoginFailed, kSubCodeNone, base::kQosResultRealNameRequired);
      return;
    case launch_rules::JudgeVerdict::kLogout:
      LOG_TRACE("[GameMgr::Pimpl]AsyncJudgeLogin, logout msg: {}", answer.msg);
      if (manager) manager->ReportQos(base::kQosActionLaunchGame, base::kQosResultLogoutInstruction);
      break;
    case launch_rules::JudgeVerdict::kOpenUrl:
      LOG_TRACE("[GameMgr::Pimpl]AsyncJudgeLogin, hei ni tan msg: {}", answer.msg);
      if (manager) manager->ReportQos(base::kQosActionLaunchGame, base::kQosResultOpenUrlInstruction);
      break;
    case launch_rules::JudgeVerdict::kContinue:
      break;
  }
  // The instruction itself is the answer: no code of ours goes with it.
  chain_->Reject();
}

// ---- step 4: availability ----

void LaunchChain::QueryAvailStatus() {
  LOG_TRACE("[GameMgr::Pimpl]LaunchGame, query cloud gaming available status");
  auto param = std::make_shared<base::QueryUserAvailStatusParam>();
  param->game_id = std::to_string(request_.game_id());
  param->znl_id = std::to_string(launch_rules::UserId(request_));
  param->client_type = 2;
  param->need_cloud_gaming_time = true;
  std::shared_ptr<LaunchChain> self = shared_from_this();
  if (!Web().AsyncQueryUserAvailStatus(
          param, [self](base::QueryProtoResult* result) { self->OnAvailStatus(result); }, kWebTimeoutSeconds)) {
    Fail(kLaunchAvailStatusFailed, kSubCodeNotSent, base::kQosResultAvailStatusNotSent);
  }
}

void LaunchChain::OnAvailStatus(base::QueryProtoResult* result) {
  LOG_TRACE("[GameMgr::Pimpl]AsyncQueryUserAvailCloudGamingStatus, callback");
  launch_rules::ParsedAnswer parsed = launch_rules::ParseAnswer(result);
  if (!parsed.ok) {
    Fail(kLaunchAvailStatusFailed, parsed.sub_code, base::kQosResultAvailStatusFailed);
    return;
  }
  launch_rules::AvailAnswer answer =
      launch_rules::ReadAvailAnswer(parsed.json, static_cast<int32_t>(request_.channel()));
  if (!answer.ok) {
    Fail(kLaunchAvailStatusFailed, answer.sub_code, base::kQosResultAvailStatusFailed);
    return;
  }
  channel_status_ = answer.channel_status;
  need_apply_free_time_ = answer.need_apply_free_time;
  chain_->Resolve();
}

// ---- step 5: availability judgement and free time ----

void LaunchChain::JudgeAvailability() {
  LOG_TRACE("[GameMgr::Pimpl]LaunchGame, judge response, status: {}, need_apply_time: {}", channel_status_,
            need_apply_free_time_);
  int32_t code = launch_rules::ChannelStatusCode(channel_status_);
  if (code != kLaunchOk) {
    Fail(code, kSubCodeNone, base::kQosResultChannelUnavailable);
    return;
  }
  if (!need_apply_free_time_) {
    chain_->Resolve();
    return;
  }
  auto param = std::make_shared<base::ActiveUserCloudTimeParam>();
  param->game_id = request_.game_id();
  param->znl_id = launch_rules::UserId(request_);
  param->vireo_cloud_channel_id = static_cast<int32_t>(request_.channel());
  std::shared_ptr<LaunchChain> self = shared_from_this();
  if (!Web().AsyncActiveUserCloudTime(
          param, [self](base::QueryProtoResult* result) { self->OnFreeTime(result); }, kWebTimeoutSeconds)) {
    Fail(kLaunchFreeTimeFailed, kSubCodeNotSent, base::kQosResultFreeTimeNotSent);
  }
}

void LaunchChain::OnFreeTime(base::QueryProtoResult* result) {
  LOG_TRACE("[GameMgr::Pimpl]AsyncActiveUserCloudTime, callback");
  launch_rules::FreeTimeAnswer answer = launch_rules::ReadFreeTimeAnswer(result);
  switch (answer.verdict) {
    case launch_rules::FreeTimeVerdict::kOk:
      chain_->Resolve();
      return;
    case launch_rules::FreeTimeVerdict::kRefused:
      Fail(kLaunchFreeTimeRefused, kSubCodeNone, base::kQosResultFreeTimeRefused);
      return;
    case launch_rules::FreeTimeVerdict::kFailed:
      Fail(kLaunchFreeTimeFailed, answer.sub_code, base::kQosResultFreeTimeFailed);
      return;
  }
}

// ---- step 6: plug-in start ----

void LaunchChain::StartPlugin() {
  LOG_TRACE("[GameMgr::Pimpl]LaunchGame, launch cloud plugin");
  std::shared_ptr<GameMgr::Pimpl> manager = manager_.lock();
  if (!manager) {
    chain_->Reject();
    return;
  }
  // The request, the state and the plug-in run change together, before the
  // program starts, and the manager's lock is held from there to the launch
  // answer: the program may be quick, and its side's messages (its ready
  // notice, a refusal) and its end wait for the lock, so the UI hears of
  // the start before anything the program says about it, and the end of a
  // connection served by an earlier run is told apart from this game's.
  auto pending = std::make_shared<orbion_data::ob_gs::O2GLaunchGameReq>(
      launch_rules::BuildPluginRequest(request_, third_id_));
  std::unique_lock<std::mutex> guard(manager->mutex);
  std::shared_ptr<orbion_data::ob_gs::O2GLaunchGameReq> previous = std::exchange(manager->pending_request, pending);
  const uint64_t previous_run = manager->BeginPluginRun();
  const int32_t previous_state = manager->state.exchange(orbion_data::ob_gs::GAME_STATUS_LAUNCHING);
  if (!manager->LaunchCloudPlugin(static_cast<int32_t>(request_.channel()))) {
    // Nothing started: the manager is left as it was.
    manager->pending_request = previous;
    manager->plugin_run = previous_run;
    manager->state.exchange(previous_state);
    guard.unlock();
    Fail(kLaunchPluginNotStarted, kSubCodeNotSent, base::kQosResultPluginNotStarted);
    return;
  }
  answer_.mutable_launch_game_rsp()->set_ret(true);
  Finish(*manager);
  manager->WalkListeners([this](IGameMgrListener& l) { l.OnLaunchGameFinished(answer_); });
  chain_->Resolve();
}

}  // namespace orbion_mac::modules
