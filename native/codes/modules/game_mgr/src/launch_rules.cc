/*
 * Judges a launch request and turns the web answers of the launch steps into plain values that a
 * caller can branch on. The functions keep no state between calls. ParseAnswer sorts out
 * transport, status and JSON failures first; the readers for third id, login ticket, login verdict
 * and availability then work on its parsed JSON, while ReadFreeTimeAnswer calls it itself. Readers
 * look members up without trusting their kind and report a failure as a sub code.
 * BuildPluginRequest finally combines the request with a third id into the plug-in's message.
 */
#include "launch_rules.h"

#include <fmt/format.h>

#include <limits>

#include "json_utils.h"
#include "launch_codes.h"

namespace orbion_mac::modules::launch_rules {

namespace {

using orbion_data::ob_ui::UI2OBLaunchGameReq;

constexpr int32_t kFirstCloudChannel = 11000;
constexpr uint64_t kGameTypeNeedsLoginTicket = 1;

const char* Bool(bool value) { return value ? "true" : "false"; }

// A service result as a sub code: the value's low 32 bits.
int32_t ResultAsSubCode(const Json::Value& value) {
  // The value must have passed IsIntegral, as the accessors throw on other kinds. The signed read
  // covers negative results, the unsigned one those above the int64 range. Only 32 bits survive,
  // so 4294967297 becomes 1.
  if (value.isInt64()) return static_cast<int32_t>(value.asInt64());
  return static_cast<int32_t>(value.asUInt64());
}

// Guards the numeric accessors below. Booleans are shut out so that true can't pass for 1; a whole
// real such as 3.0 still counts.
bool IsIntegral(const Json::Value& value) { return value.isIntegral() && !value.isBool(); }

// The range check comes first because asInt64 throws on a larger value, which can't be zero
// anyway.
bool IsZero(const Json::Value& value) { return value.isInt64() && value.asInt64() == 0; }

// The member of an object; nullptr for a missing member or a value that is
// no object.
const Json::Value* Member(const Json::Value& object, const char* name) {
  // The object check must come first: isMember and the const operator[] may only be used on an
  // object or null.
  if (!object.isObject() || !object.isMember(name)) return nullptr;
  return &object[name];
}

// Only these three fields decide; st and st_key may be empty without making the ticket incomplete.
bool LoginTicketIncomplete(const UI2OBLaunchGameReq& request) {
  const auto& pvlm = request.pvlm_ticket_info();
  return pvlm.ct().empty() || pvlm.refresh_token().empty() || pvlm.service_id().empty();
}

StepAnswer Failed(int32_t sub_code) {
  StepAnswer answer;
  answer.sub_code = sub_code;
  return answer;
}

// The answer's integral member "result" is 0; otherwise `answer` is the
// failure (2000002 without such a member, else the service's result).
bool ServiceResultIsZero(const Json::Value& json, StepAnswer* answer) {
  // The caller passes its own answer type through the base pointer, so a failure overwrites just
  // the shared part. On success the answer is left untouched and the caller still has to set ok.
  const Json::Value* result = Member(json, "result");
  if (result == nullptr || !IsIntegral(*result)) {
    *answer = Failed(kSubCodeBadMember);
    return false;
  }
  if (!IsZero(*result)) {
    *answer = Failed(ResultAsSubCode(*result));
    return false;
  }
  return true;
}

}  // namespace

uint64_t UserId(const UI2OBLaunchGameReq& request) { return request.znl_ticket_info().znl_id(); }

const std::string& PlatformTicket(const UI2OBLaunchGameReq& request) {
  // Returns a reference into the request, so it must not outlive it.
  return request.znl_ticket_info().znl_ticket();
}

std::string GameName(const UI2OBLaunchGameReq& request) {
  // Returned by value because the fallback is a temporary: a nameless game 26 yields "26".
  return request.game_name().empty() ? std::to_string(request.game_id()) : request.game_name();
}

bool ParamsValid(const UI2OBLaunchGameReq& request) {
  // The login ticket matters only for game type 1; other types pass without one. The channel bound
  // is inclusive: 11000 passes, 10999 fails.
  return request.game_id() != 0 && UserId(request) != 0 && !request.session_id().empty() &&
         !PlatformTicket(request).empty() && !request.user_info().account_id().empty() &&
         (request.game_type() != kGameTypeNeedsLoginTicket || !LoginTicketIncomplete(request)) &&
         static_cast<int32_t>(request.channel()) >= kFirstCloudChannel;
}

std::string ParamSummary(const UI2OBLaunchGameReq& request) {
  const auto& pvlm = request.pvlm_ticket_info();
  // Ticket, session, account and key fields go in only as empty or not, so their contents never
  // reach this text. Keep it that way when adding a field.
  return fmt::format(
      "gameId-{}-znlId-{}-ticket-empty-{}-sessionId-empty-{}-accountId-empty-{}-st-empty-{}-stKey-empty-{}-"
      "serviceId-empty-{}",
      request.game_id(), UserId(request), Bool(PlatformTicket(request).empty()), Bool(request.session_id().empty()),
      Bool(request.user_info().account_id().empty()), Bool(pvlm.st().empty()), Bool(pvlm.st_key().empty()),
      Bool(pvlm.service_id().empty()));
}

ParsedAnswer ParseAnswer(const base::QueryProtoResult* result) {
  ParsedAnswer answer;
  // The order matters: each check makes the next field meaningful, and data is parsed only after a
  // successful transfer with response_code 0. Callers must go by ok, not by the sub code, since a
  // null result fails with sub code 0.
  if (result == nullptr) {
    answer.sub_code = kSubCodeNone;
  } else if (!result->result) {
    answer.sub_code = result->curl_code;
  } else if (result->response_code != 0) {
    answer.sub_code = result->response_code;
  } else {
    std::string error;
    if (common::JsonCppParse(result->data, &answer.json, &error)) {
      answer.ok = true;
    } else {
      answer.sub_code = kSubCodeNotJson;
    }
  }
  return answer;
}

ThirdIdAnswer ReadThirdIdAnswer(const Json::Value& json, uint32_t account_type) {
  ThirdIdAnswer answer;
  const Json::Value* data = Member(json, "data");
  if (data == nullptr || !data->isObject()) {
    // The cast assigns only the StepAnswer part; the reader's own fields keep their initial
    // values.
    static_cast<StepAnswer&>(answer) = Failed(kSubCodeBadMember);
    return answer;
  }
  const Json::Value* result = Member(*data, "result");
  const Json::Value* list = Member(*data, "user_id_list");
  // An empty list is as useless as none, whatever the result says.
  if (result == nullptr || !IsIntegral(*result) || list == nullptr || !list->isArray() || list->empty()) {
    static_cast<StepAnswer&>(answer) = Failed(kSubCodeBadMember);
    return answer;
  }
  // Judged after the shape check, so a refusal that comes with an empty list is reported as
  // 2000002, not as the service's result.
  if (!IsZero(*result)) {
    static_cast<StepAnswer&>(answer) = Failed(ResultAsSubCode(*result));
    return answer;
  }
  for (const Json::Value& entry : *list) {
    if (!entry.isObject()) continue;
    const Json::Value& type = entry["third_type"];
    const Json::Value& id = entry["third_id"];
    if (!IsIntegral(type) || !id.isString()) continue;
    // Compared in 64 bits after the range check, so neither a negative type nor 4294967297 can
    // match account type 1.
    if (!type.isUInt64() || type.asUInt64() != account_type) continue;
    answer.third_ids.push_back(id.asString());
  }
  // ok says only that the answer was readable. third_ids may still be empty when no entry has the
  // wanted account type, so the caller has to check it.
  answer.ok = true;
  return answer;
}

LoginTicketAnswer ReadLoginTicketAnswer(const Json::Value& json) {
  LoginTicketAnswer answer;
  const Json::Value* result = Member(json, "result");
  const Json::Value* ticket = Member(json, "game_login_ticket");
  // The ticket is required before error_code is looked at, so a refusal without a ticket ends as
  // 2000002.
  if (result == nullptr || !result->isObject() || ticket == nullptr || !ticket->isObject() ||
      !(*ticket)["client_key"].isString()) {
    static_cast<StepAnswer&>(answer) = Failed(kSubCodeBadMember);
    return answer;
  }
  const Json::Value* error_code = Member(*result, "error_code");
  if (error_code != nullptr && !IsIntegral(*error_code)) {
    static_cast<StepAnswer&>(answer) = Failed(kSubCodeBadMember);
    return answer;
  }
  // A missing error_code counts as success; one that is present must be an integral 0.
  if (error_code != nullptr && !IsZero(*error_code)) {
    static_cast<StepAnswer&>(answer) = Failed(ResultAsSubCode(*error_code));
    return answer;
  }
  answer.ok = true;
  answer.client_key = (*ticket)["client_key"].asString();
  return answer;
}

// Expects a bare host, as scheme and path are added here.
std::string GuardPageUrl(const std::string& guard_host) { return "https://" + guard_host + "/zk/index.html"; }

JudgeLoginAnswer ReadJudgeLoginAnswer(const Json::Value& json, const std::string& guard_url) {
  JudgeLoginAnswer answer;
  if (!ServiceResultIsZero(json, &answer)) return answer;
  const Json::Value* real_name = Member(json, "is_real_name");
  if (real_name == nullptr || !IsIntegral(*real_name)) {
    static_cast<StepAnswer&>(answer) = Failed(kSubCodeBadMember);
    return answer;
  }
  // From here on the answer is readable, which doesn't mean the login is allowed: the verdict
  // decides that.
  answer.ok = true;
  const Json::Value* instructions = Member(json, "instructions");
  const bool has_instructions = instructions != nullptr && instructions->isArray() && !instructions->empty();
  // A missing or non-string member reads as empty, so the callers' fallbacks cover both cases.
  auto text = [](const Json::Value& entry, const char* name) {
    const Json::Value& value = entry[name];
    return value.isString() ? value.asString() : std::string();
  };
  // An entry without a usable type gives nullopt, which equals neither 2 nor 3 and is therefore
  // skipped in both loops.
  auto type_of = [](const Json::Value& entry) -> std::optional<int64_t> {
    const Json::Value& type = entry["type"];
    if (!IsIntegral(type) || !type.isInt64()) return std::nullopt;
    return type.asInt64();
  };

  if (!(real_name->isInt64() && real_name->asInt64() == 1)) {
    // Not verified: the verification page, unless the service names one.
    answer.verdict = JudgeVerdict::kRealNameRequired;
    answer.error_type = orbion_data::ob_ui::LAUNCH_GAME_ERROR_OPEN_URL_BY_MIDDLE_PLAT;
    answer.title = "您的账号需要进行身份验证";
    answer.msg = "按照国家政策要求，请您先实名注册后再进入!";
    answer.url = guard_url;
    if (has_instructions) {
      // The first type 3 entry with a url replaces the default page; its title and msg replace the
      // default texts only where not empty. Type 2 entries are ignored here, so an unverified
      // player gets the page even if a logout is also listed.
      for (const Json::Value& entry : *instructions) {
        if (!entry.isObject() || type_of(entry) != 3 || text(entry, "url").empty()) continue;
        answer.url = text(entry, "url");
        if (!text(entry, "title").empty()) answer.title = text(entry, "title");
        if (!text(entry, "msg").empty()) answer.msg = text(entry, "msg");
        break;
      }
    }
    return answer;
  }

  if (!has_instructions) return answer;
  // List order decides, not severity: types 1, 3, 2 give kOpenUrl, because 1 is skipped and the
  // loop stops at 3. Without a type 2 or 3 entry the verdict keeps its initial value.
  for (const Json::Value& entry : *instructions) {
    if (!entry.isObject()) continue;
    std::optional<int64_t> type = type_of(entry);
    if (type == 2) {
      answer.verdict = JudgeVerdict::kLogout;
      answer.error_type = orbion_data::ob_ui::LAUNCH_GAME_ERROR_LOGOUT_BY_MIDDLE_PLAT;
      answer.title = text(entry, "title").empty() ? "游戏温馨提示" : text(entry, "title");
    } else if (type == 3) {
      answer.verdict = JudgeVerdict::kOpenUrl;
      answer.error_type = orbion_data::ob_ui::LAUNCH_GAME_ERROR_OPEN_URL_BY_MIDDLE_PLAT;
      answer.title = text(entry, "title").empty() ? "游戏温馨提醒" : text(entry, "title");
    } else {
      continue;
    }
    // Only the title has a fallback; msg and url may be empty.
    answer.msg = text(entry, "msg");
    answer.url = text(entry, "url");
    break;
  }
  return answer;
}

AvailAnswer ReadAvailAnswer(const Json::Value& json, int32_t channel) {
  AvailAnswer answer;
  if (!ServiceResultIsZero(json, &answer)) return answer;
  const Json::Value* statuses = Member(json, "game_status");
  const Json::Value* times = Member(json, "user_cloud_gaming_time");
  // Both arrays must be present but may be empty; a channel that isn't listed leaves the matching
  // field at its initial value.
  if (statuses == nullptr || !statuses->isArray() || times == nullptr || !times->isArray()) {
    static_cast<StepAnswer&>(answer) = Failed(kSubCodeBadMember);
    return answer;
  }
  auto is_channel = [channel](const Json::Value& value) {
    // Compares without narrowing: 4294978296 has the same low 32 bits as 11000 but doesn't match
    // it.
    return IsIntegral(value) && value.isInt64() && value.asInt64() == channel;
  };
  for (const Json::Value& entry : *statuses) {
    if (!entry.isObject()) continue;
    const Json::Value& status = entry["cloud_channel_status"];
    // A malformed entry is skipped, so a later one for the same channel can still count. A
    // negative status is kept as the uint32 maximum and ends up in the default case of
    // ChannelStatusCode.
    if (!IsIntegral(entry["vireo_cloud_channel_id"]) || !IsIntegral(status)) continue;
    if (!is_channel(entry["vireo_cloud_channel_id"])) continue;
    // A value beyond 32 bits is no status of ours: cut to 32 bits it could
    // read as "available".
    answer.channel_status = status.isUInt() ? status.asUInt() : std::numeric_limits<uint32_t>::max();
    break;
  }
  for (const Json::Value& entry : *times) {
    if (!entry.isObject()) continue;
    // Only a real boolean counts; a 1 in its place makes the loop go on to the next entry.
    if (!is_channel(entry["vireo_cloud_channel_id"]) || !entry["need_apply_free_time"].isBool()) continue;
    answer.need_apply_free_time = entry["need_apply_free_time"].asBool();
    break;
  }
  answer.ok = true;
  return answer;
}

// Status 1 is the only one that lets a launch go on. Anything above 2, including the maximum set
// by ReadAvailAnswer, becomes 3060008.
int32_t ChannelStatusCode(uint32_t channel_status) {
  switch (channel_status) {
    case 1:
      return kLaunchOk;
    case 0:
      return kLaunchChannelStatus0;
    case 2:
      return kLaunchChannelStatus2;
    default:
      return kLaunchChannelStatusOther;
  }
}

// Takes the raw web result, unlike the other readers. The verdict is set only for 0 and for the
// known refusal 2853044; every other outcome leaves it at its initial value and fills in the sub
// code.
FreeTimeAnswer ReadFreeTimeAnswer(const base::QueryProtoResult* result) {
  FreeTimeAnswer answer;
  ParsedAnswer parsed = ParseAnswer(result);
  if (!parsed.ok) {
    answer.sub_code = parsed.sub_code;
    return answer;
  }
  const Json::Value* value = Member(parsed.json, "result");
  if (value == nullptr || !IsIntegral(*value)) {
    answer.sub_code = kSubCodeBadMember;
    return answer;
  }
  // Handled apart because asInt64 would throw; a value this large can be neither of the two known
  // results.
  if (!value->isInt64()) {
    answer.sub_code = ResultAsSubCode(*value);
    return answer;
  }
  int64_t code = value->asInt64();
  if (code == 0) {
    answer.verdict = FreeTimeVerdict::kOk;
  } else if (code == kFreeTimeRefusedResult) {
    answer.verdict = FreeTimeVerdict::kRefused;
  } else {
    answer.sub_code = ResultAsSubCode(*value);
  }
  return answer;
}

// nullopt stands for success. Transport, JSON and service failures all fold into one QoS result,
// and the sub code is dropped.
std::optional<base::CommonInfoQosResult> AddMoreTimeQosResult(const base::QueryProtoResult* result) {
  FreeTimeAnswer answer = ReadFreeTimeAnswer(result);
  switch (answer.verdict) {
    case FreeTimeVerdict::kOk:
      return std::nullopt;
    case FreeTimeVerdict::kRefused:
      return base::kQosResultFreeTimeRefused;
    case FreeTimeVerdict::kFailed:
      break;
  }
  return base::kQosResultFreeTimeFailed;
}

// Copies without checking, so the request should have passed ParamsValid before.
orbion_data::ob_gs::O2GLaunchGameReq BuildPluginRequest(const UI2OBLaunchGameReq& request,
                                                        const std::string& third_id) {
  orbion_data::ob_gs::O2GLaunchGameReq out;
  const auto& user = request.user_info();
  const auto& pvlm = request.pvlm_ticket_info();
  out.set_game_id(request.game_id());
  out.set_session_id(request.session_id());
  out.set_launch_flag(true);
  out.set_channel(static_cast<uint32_t>(request.channel()));
  auto* out_user = out.mutable_user_info();
  out_user->set_znl_id(UserId(request));
  out_user->set_account_type(user.account_type());
  // The request's own uin wins; third_id is used only when uin is empty, and so may itself be
  // empty otherwise.
  out_user->set_account_id(user.uin().empty() ? third_id : user.uin());
  out_user->set_nick_name(user.nick_name());
  out_user->set_head_url(user.head_url());
  out_user->set_user_region(user.user_region());
  auto* certificate = out.mutable_certi_info_oba();
  certificate->set_channeled_znl_ticket(PlatformTicket(request));
  certificate->set_znl_id(UserId(request));
  out.set_launch_value(request.launch_value());
  out.set_game_name(GameName(request));
  // The request carries an "off" flag and the plug-in an "on" flag, hence the negation: an unset
  // flag turns the option on.
  out.set_launch_option(!request.launch_option_off());
  out.set_game_type(request.game_type());
  out.set_refresh_token(pvlm.refresh_token());
  out.set_service_id(pvlm.service_id());
  return out;
}

}  // namespace orbion_mac::modules::launch_rules
