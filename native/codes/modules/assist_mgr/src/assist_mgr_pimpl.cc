#include "assist_mgr_pimpl.h"

#include <optional>

#include "common_info.h"
#include "hbd_convert.h"
#include "hold_count.h"
#include "log_utils.h"
#include "mrt_qvr_convert.h"
#include "profile_reply.h"
#include "qos_command.h"
#include "singleton.h"
#include "stored_value.h"

namespace orbion_mac::modules {

namespace ui = orbion_data::ob_ui;
using assist::kQueryFailed;
using assist::kQueryQuerying;
using assist::kQueryReceived;

namespace {

uint64_t CurrentUser() {
  return common::Singleton<base::CommonInfo>::GetInstance().GetLongValue(base::kCommonInfoLongZnlId);
}

// Five at once, then one a second.
constexpr orbion_platform::PeerBudget::Terms kUsersAskTerms{5, 1, 0};

// Whose holds the lines at Uninitialize tell: the reads that waited for
// the pause after a failed read, and the user's own asks that waited with
// them.
constexpr char kPauseHoldsPlace[] = "[AssistMgr]FailedReadPause";
constexpr char kUsersAsksHoldsPlace[] = "[AssistMgr]UsersOwnAsks";

}  // namespace

AssistMgr::Pimpl::Pimpl(Services services)
    : profile_(services.profile ? std::move(services.profile) : assist::MakeWebProfileClient(nullptr)),
      qos_(services.qos ? services.qos : &common::QosReporter::Instance()),
      now_(services.now ? std::move(services.now) : [] { return std::chrono::steady_clock::now(); }),
      users_asks_(kUsersAskTerms, now_()),
      hbd_(kAssistGameHbd, "AsyncQueryHBDAssist", "AsyncReportHBDAssist", base::kQosActionQueryHbdAssist,
           base::kQosActionReportHbdAssist, &IAssistMgrListener::OnHbdAssistRecv, &Pimpl::EncodeHbdStore, false),
      mrt_(kAssistGameMrt, "AsyncQueryMRTAssist", "AsyncReportMRTAssist", base::kQosActionQueryMrtAssist,
           base::kQosActionReportMrtAssist, &IAssistMgrListener::OnMrtAssistRecv, &Pimpl::EncodeMrtStore, false),
      qvr_(kAssistGameQvr, "AsyncQueryQVRAssist", "AsyncReportQVRAssist", base::kQosActionQueryQvrAssist,
           base::kQosActionReportQvrAssist, &IAssistMgrListener::OnQvrAssistRecv, &Pimpl::EncodeQvrStore, true) {}

// ---- component operations ----

bool AssistMgr::Pimpl::AddListener(std::weak_ptr<IAssistMgrListener> listener) {
  LOG_TRACE("[AssistMgr::Pimpl]AddListener");
  std::lock_guard<std::mutex> guard(listener_lock_);
  listeners_.push_back(std::move(listener));
  return true;
}

bool AssistMgr::Pimpl::AsyncQueryGameAssist(uint64_t game_id, bool query_directly) {
  switch (game_id) {
    case kAssistGameHbd:
      return AsyncQueryHBDAssist(query_directly);
    case kAssistGameMrt:
      return AsyncQueryMRTAssist(query_directly);
    case kAssistGameQvr:
      return AsyncQueryQVRAssist(query_directly);
    default:
      LOG_TRACE("[AssistMgr::Pimpl]AsyncQueryGameAssist, game_id not supported: {}", game_id);
      return false;
  }
}

bool AssistMgr::Pimpl::AsyncReportGameAssist(const ui::OrbionMessage& message, uint64_t game_id) {
  if (message.has_game_assist_set_req()) {
    const ui::UI2OBGameAssistSetReq& request = message.game_assist_set_req();
    const bool hbd = game_id == kAssistGameHbd && request.has_hbd_assist_info();
    const bool mrt = game_id == kAssistGameMrt && request.has_mrt_assist_info();
    const bool qvr = game_id == kAssistGameQvr && request.has_qvr_assist_info();
    if (hbd) return StartStore(&Pimpl::hbd_, request.hbd_assist_info());
    if (mrt) return StartStore(&Pimpl::mrt_, request.mrt_assist_info());
    if (qvr) return StartStore(&Pimpl::qvr_, request.qvr_assist_info());
  }
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportGameAssist, game_id {} not supported", game_id);
  return false;
}

void AssistMgr::Pimpl::Update() {
  SendDueRead(&Pimpl::hbd_, &Pimpl::DecodeHbdConfig);
  SendDueRead(&Pimpl::mrt_, &Pimpl::DecodeMrtConfig);
  SendDueRead(&Pimpl::qvr_, &Pimpl::DecodeQvrConfig);
}

void AssistMgr::Pimpl::Uninitialize() {
  const auto now = now_();
  hbd_.slot.Reset(now, holds_);
  mrt_.slot.Reset(now, holds_);
  qvr_.slot.Reset(now, holds_);
  // Every wait has ended: told even when nothing waited.
  LOG_KEYINFO("{}", orbion_platform::DescribeHolds(kPauseHoldsPlace, holds_.reads.Read()));
  LOG_KEYINFO("{}", orbion_platform::DescribeHolds(kUsersAsksHoldsPlace, holds_.users_asks.Read()));
}

// ---- reads and stores, the same for every game ----

template <class Info>
bool AssistMgr::Pimpl::StartRead(GameMember<Info> member, bool query_directly, Decoder decode) {
  Game<Info>& game = this->*member;
  LOG_TRACE("[AssistMgr::Pimpl]{}, query_directly: {}", game.query_name, query_directly);
  const bool users_own = !query_directly;
  auto may_skip_pause = [this, users_own] { return users_own && TakeUsersAsk(); };
  if (!query_directly) {
    const int32_t state = game.slot.State();
    if (state == kQueryQuerying) {
      if (game.logs_cache_answers) LOG_TRACE("[AssistMgr::Pimpl]{}, querying", game.query_name);
      // A notice's read that waits for its pause goes now: the user asked.
      if (const std::optional<uint64_t> read = game.slot.HurryWaitingRead(now_(), holds_, may_skip_pause)) {
        return SendRead(member, *read, decode);
      }
      return true;
    }
    if (state == kQueryReceived) {
      Answer(game, true);
      if (game.logs_cache_answers) LOG_TRACE("[AssistMgr::Pimpl]{}, recved yet", game.query_name);
      return true;
    }
  }
  // A read of this game in flight answers this ask too: a repeat (the UI
  // may send ticket-init notices without end) starts nothing. So does one
  // that waits for the pause after a failed read (Update sends it), unless
  // the user asked.
  const std::optional<typename assist::GameSlot<Info>::NewRead> read =
      game.slot.BeginRead(CurrentUser(), users_own, now_(), may_skip_pause);
  if (!read) return true;
  if (read->waits) return true;
  return SendRead(member, read->number, decode);
}

bool AssistMgr::Pimpl::TakeUsersAsk() {
  std::lock_guard<std::mutex> guard(users_asks_lock_);
  return users_asks_.TryTake(1, now_());
}

template <class Info>
bool AssistMgr::Pimpl::SendRead(GameMember<Info> member, uint64_t read, Decoder decode) {
  Game<Info>& game = this->*member;
  std::weak_ptr<Pimpl> weak = weak_from_this();
  const bool sent = profile_->Read(game.id, [weak, member, read, decode](base::QueryProtoResult* result) {
    if (std::shared_ptr<Pimpl> self = weak.lock()) self->OnReadReply(member, read, result, decode);
  });
  if (!sent) {
    game.slot.TakeFlightEnd();
    ReportQos(game.read_action, base::kQosResultRequestNotSent, "");
    // No reply will end this read. Left querying, the game would answer
    // no later read that may use the cache, for good.
    if (game.slot.IsLatestRead(read)) game.slot.SetState(kQueryFailed);
  }
  return sent;
}

template <class Info>
void AssistMgr::Pimpl::SendDueRead(GameMember<Info> member, Decoder decode) {
  if (const std::optional<uint64_t> read = (this->*member).slot.TakeDueRead(now_(), holds_)) {
    SendRead(member, *read, decode);
  }
}

template <class Info>
void AssistMgr::Pimpl::OnReadReply(GameMember<Info> member, uint64_t read, base::QueryProtoResult* result,
                                   Decoder decode) {
  Game<Info>& game = this->*member;
  LOG_TRACE("[AssistMgr::Pimpl]{}, callback", game.query_name);
  if (result != nullptr && result->znl_id != CurrentUser()) {
    LOG_TRACE("[AssistMgr::Pimpl]{}, callback, znl_id changed...", game.query_name);
    const bool asked_for_other_user = game.slot.TakeFlightEnd();
    // Another user's settings never reach the cache. The current user's
    // were asked for while this read was in flight: they are read now (the
    // web client runs this reply outside its own locks, so a request can
    // be started from here).
    if (asked_for_other_user) {
      StartRead(member, true, decode);
      return;
    }
    // A newer read answers for the current user; without one this read
    // ends here, failed, or the game would stay querying and answer no
    // later read for good.
    if (game.slot.IsLatestRead(read)) {
      game.slot.SetState(kQueryFailed);
      Answer(game, false);
    }
    return;
  }
  // The read stays in flight until the decoded settings are in the cache
  // and its state is set (EndRead).
  std::optional<std::string> config = assist::ProfileReadConfig(result);
  if (!config) ReportQos(game.read_action, base::kQosResultRequestFailed, "");
  (this->*decode)(config ? &*config : nullptr);
}

template <class Info>
void AssistMgr::Pimpl::EndRead(Game<Info>& game, bool ok) {
  const Info settings = game.slot.EndRead(ok ? kQueryReceived : kQueryFailed, now_());
  ReportQos(game.read_action, ok ? base::kQosResultSuccess : base::kQosResultRequestFailed, "");
  Notify(game, settings, ok);
}

template <class Info>
void AssistMgr::Pimpl::Answer(Game<Info>& game, bool ok) {
  // A copy, so that no cache lock is held while listeners run.
  Notify(game, game.slot.Snapshot(), ok);
}

template <class Info>
void AssistMgr::Pimpl::Notify(Game<Info>& game, const Info& settings, bool ok) {
  std::lock_guard<std::mutex> guard(listener_lock_);
  for (const std::weak_ptr<IAssistMgrListener>& entry : listeners_) {
    if (std::shared_ptr<IAssistMgrListener> listener = entry.lock()) ((*listener).*game.answer)(settings, ok);
  }
}

// The UI may send settings without end, each a web call and its QoS record:
// one store of a game is in flight at a time, and of the settings asked for
// meanwhile only the latest wait to follow it. Each ask is encoded (and its
// lines written) at once, so that only the web call waits.
template <class Info>
bool AssistMgr::Pimpl::StartStore(GameMember<Info> member, const Info& info) {
  Game<Info>& game = this->*member;
  std::optional<std::string> text = (this->*game.encode)(info);
  if (!text) return false;
  std::optional<assist::PendingStore<Info>> now = game.slot.BeginStore({info, std::move(*text)});
  if (!now) return true;
  if (SendStore(member, now->settings, std::move(now->client_config))) return true;
  // No reply will end this store.
  SendWaitingStore(member);
  return false;
}

template <class Info>
bool AssistMgr::Pimpl::SendStore(GameMember<Info> member, const Info& info, std::string client_config) {
  Game<Info>& game = this->*member;
  std::weak_ptr<Pimpl> weak = weak_from_this();
  const bool sent = profile_->Write(game.id, std::move(client_config),
                                    [weak, member, sent = info](base::QueryProtoResult* result) {
                                      if (std::shared_ptr<Pimpl> self = weak.lock()) {
                                        self->OnStoreReply(member, sent, result);
                                      }
                                    });
  if (!sent) ReportQos(game.store_action, base::kQosResultRequestNotSent, "");
  return sent;
}

template <class Info>
void AssistMgr::Pimpl::OnStoreReply(GameMember<Info> member, const Info& sent, base::QueryProtoResult* result) {
  Game<Info>& game = this->*member;
  const assist::StoreReply reply = assist::CheckStoreReply(result);
  switch (reply.outcome) {
    case assist::StoreOutcome::kStored:
      // A store of the previous user must not pass for the current user's
      // settings.
      if (result->znl_id != CurrentUser()) {
        LOG_TRACE("[AssistMgr::Pimpl]{}, callback, znl_id changed...", game.report_name);
      } else {
        game.slot.Assign(sent);
      }
      SendWaitingStore(member);
      return;
    case assist::StoreOutcome::kRefused:
      LOG_ERROR("[AssistMgr::Pimpl]{}, error_code: {}", game.report_name, reply.error_code);
      break;
    case assist::StoreOutcome::kUnusable:
      LOG_ERROR("[AssistMgr::Pimpl]{}, callback parse failed", game.report_name);
      break;
  }
  ReportQos(game.store_action, base::kQosResultRequestFailed, "");
  SendWaitingStore(member);
}

template <class Info>
void AssistMgr::Pimpl::SendWaitingStore(GameMember<Info> member) {
  Game<Info>& game = this->*member;
  // A store that is not sent has no reply to wait for: the next goes.
  while (std::optional<assist::PendingStore<Info>> next = game.slot.EndStore()) {
    if (SendStore(member, next->settings, std::move(next->client_config))) return;
  }
}

void AssistMgr::Pimpl::ReportQos(base::CommonInfoQosActionType action, base::CommonInfoQosResult result,
                                 const std::string& text) {
  LOG_TRACE("[AssistMgr::Pimpl]ReportQos, type: {}, result: {}", static_cast<int32_t>(action),
            static_cast<int32_t>(result));
  qos_->Report(base::MakeGameActionQos(action, result, text));
}

// ---- game 1 (HBD) ----

bool AssistMgr::Pimpl::AsyncQueryHBDAssist(bool query_directly) {
  return StartRead(&Pimpl::hbd_, query_directly, &Pimpl::DecodeHbdConfig);
}

void AssistMgr::Pimpl::DecodeHbdConfig(const std::string* client_config) {
  std::string json;
  if (client_config != nullptr) {
    const std::vector<uint8_t> value = assist::DecodeClientConfig(*client_config, true);
    LOG_TRACE("[AssistMgr::Pimpl]AsyncQueryHBDAssist, value size: {}", value.size());
    const assist::HbdValueParts parts = assist::SplitHbdValue(value);
    switch (parts.kind) {
      case assist::HbdPayloadKind::kDeflated:
        // A failure leaves the text empty, which fails the read.
        ParseEncodedJson(reinterpret_cast<const char*>(parts.payload), parts.length, &json);
        break;
      case assist::HbdPayloadKind::kPlain:
        json.assign(reinterpret_cast<const char*>(parts.payload), parts.length);
        break;
      case assist::HbdPayloadKind::kNone:
      case assist::HbdPayloadKind::kUnreadable:
        break;
    }
  }
  OnRecvHbdJson(json);
}

bool AssistMgr::Pimpl::ParseEncodedJson(const char* data, size_t length, std::string* out) {
  LOG_TRACE("[AssistMgr::Pimpl]ParseEncodedJson, len: {}", length);
  if (length == 0) return false;
  std::string json;
  if (!assist::InflateHbdPayload(reinterpret_cast<const uint8_t*>(data), length, &json)) {
    LOG_ERROR("[AssistMgr::Pimpl]ParseEncodedJson, decompress failed");
    return false;
  }
  LOG_TRACE("[AssistMgr::Pimpl]ParseEncodedJson, encoded json decompress succ, after len: {}", json.size());
  *out = std::move(json);
  return true;
}

void AssistMgr::Pimpl::OnRecvHbdJson(const std::string& json) {
  LOG_TRACE("[AssistMgr::Pimpl]OnRecvHbdJson, json: {}", json);
  const bool ok = hbd_.slot.Fill([&](ui::HBDAssistInfo* info) { return assist::ReadHbdDocument(json, info); });
  if (ok) {
    LOG_TRACE("[AssistMgr::Pimpl]OnRecvHbdJson, query successed");
  } else {
    LOG_ERROR("[AssistMgr::Pimpl]OnRecvHbdJson, query failed");
  }
  EndRead(hbd_, ok);
}

std::optional<std::string> AssistMgr::Pimpl::EncodeHbdStore(const ui::HBDAssistInfo& info) {
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportHBDAssist");
  const std::string json = assist::WriteHbdDocument(info);
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportHBDAssist, json: {}", json);
  const std::optional<assist::HbdValue> value = assist::BuildHbdValue(json);
  if (!value) {
    // Neither deflated nor plain does the document fit the stored value.
    LOG_ERROR("[AssistMgr::Pimpl]AsyncReportHBDAssist, json too long to store, len: {}", json.size());
    ReportQos(hbd_.store_action, base::kQosResultRequestNotSent, "");
    return std::nullopt;
  }
  if (value->deflated) {
    LOG_TRACE("[AssistMgr::Pimpl]AsyncReportHBDAssist, compress json suc, after len: {}", value->bytes.size() - 2);
  }
  std::string text = assist::EncodeClientConfig(value->bytes.data(), value->bytes.size());
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportHBDAssist, str: {}", text);
  return text;
}

// ---- game 2 (MRT) ----

bool AssistMgr::Pimpl::AsyncQueryMRTAssist(bool query_directly) {
  return StartRead(&Pimpl::mrt_, query_directly, &Pimpl::DecodeMrtConfig);
}

void AssistMgr::Pimpl::DecodeMrtConfig(const std::string* client_config) {
  std::string json;
  if (client_config != nullptr) {
    const std::vector<uint8_t> value = assist::DecodeClientConfig(*client_config, true);
    LOG_TRACE("[AssistMgr::Pimpl]AsyncQueryMRTAssist, value size: {}", value.size());
    json.assign(value.begin(), value.end());
  }
  OnRecvMrtJson(json);
}

void AssistMgr::Pimpl::OnRecvMrtJson(const std::string& json) {
  LOG_TRACE("[AssistMgr::Pimpl]OnRecvMrtJson, json: {}", json);
  const bool ok = mrt_.slot.Fill([&](ui::MRTAssistInfo* info) { return assist::ReadMrtDocument(json, info); });
  if (ok) {
    LOG_TRACE("[AssistMgr::Pimpl]OnRecvMrtJson, query successed");
  } else {
    LOG_ERROR("[AssistMgr::Pimpl]OnRecvMrtJson, query failed");
  }
  EndRead(mrt_, ok);
}

std::optional<std::string> AssistMgr::Pimpl::EncodeMrtStore(const ui::MRTAssistInfo& info) {
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportMRTAssist");
  std::string text = assist::EncodeClientConfig(assist::WriteMrtDocument(info));
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportMRTAssist, str: {}", text);
  return text;
}

// ---- game 26 (QVR) ----

bool AssistMgr::Pimpl::AsyncQueryQVRAssist(bool query_directly) {
  return StartRead(&Pimpl::qvr_, query_directly, &Pimpl::DecodeQvrConfig);
}

void AssistMgr::Pimpl::DecodeQvrConfig(const std::string* client_config) {
  if (client_config == nullptr) {
    OnRecvQvrBytes(nullptr, 0);
    return;
  }
  LOG_TRACE("[AssistMgr::Pimpl]AsyncQueryQVRAssist, base64 str: {}", *client_config);
  // Read whole: the record's trailing zero bytes are switches that are off,
  // and a record cut short would read them as their (partly on) defaults.
  const std::vector<uint8_t> record = assist::DecodeClientConfig(*client_config, false);
  LOG_TRACE("[AssistMgr::Pimpl]AsyncQueryQVRAssist, value size: {}, struct size: {}", record.size(),
            assist::kQvrRecordSize);
  OnRecvQvrBytes(record.data(), static_cast<uint32_t>(record.size()));
}

void AssistMgr::Pimpl::OnRecvQvrBytes(const uint8_t* data, uint32_t length) {
  const bool ok = qvr_.slot.Fill([&](ui::QVRAssistInfo* info) { return assist::ReadQvrRecord(data, length, info); });
  if (ok) {
    LOG_TRACE("[AssistMgr::Pimpl]OnRecvQvrBytes, query successed");
    EndRead(qvr_, true);
    LOG_ERROR("[AssistMgr::Pimpl]OnRecvQvrBytes, ok finished");
  } else {
    LOG_ERROR("[AssistMgr::Pimpl]OnRecvQvrBytes, query failed");
    EndRead(qvr_, false);
    LOG_ERROR("[AssistMgr::Pimpl]OnRecvQvrBytes, failed finished");
  }
}

std::optional<std::string> AssistMgr::Pimpl::EncodeQvrStore(const ui::QVRAssistInfo& info) {
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportQVRAssist");
  const assist::QvrRecord record = assist::WriteQvrRecord(info);
  std::string text = assist::EncodeClientConfig(record.data(), record.size());
  LOG_TRACE("[AssistMgr::Pimpl]AsyncReportQVRAssist, str: {}", text);
  return text;
}

}  // namespace orbion_mac::modules
