#pragma once

// The rules of the launch chain as pure functions: the parameter check, the
// common check of a web answer, what each step reads from its answer, and
// the launch request the plug-in side receives. The chain (launch_chain.cc)
// applies them; its tests and these functions' tests share the tables.

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game_action_qos.h"
#include "http_request_utils.h"
#include "orbion_data_ob_gs.pb.h"
#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules::launch_rules {

// ---- the request ----

// The platform user id and ticket of a launch request.
uint64_t UserId(const orbion_data::ob_ui::UI2OBLaunchGameReq& request);
const std::string& PlatformTicket(const orbion_data::ob_ui::UI2OBLaunchGameReq& request);
// The game's name, or the decimal game id when the request has none.
std::string GameName(const orbion_data::ob_ui::UI2OBLaunchGameReq& request);

// Every value the chain needs is there: game and user ids, session id,
// platform ticket, account id, a complete login-service ticket for game
// type 1, and a cloud-gaming channel (11000 or more).
bool ParamsValid(const orbion_data::ob_ui::UI2OBLaunchGameReq& request);
// "gameId-{}-znlId-{}-ticket-empty-{}-..." for the log and the QoS record;
// it tells which values are empty, never what they are.
std::string ParamSummary(const orbion_data::ob_ui::UI2OBLaunchGameReq& request);

// ---- the common answer check ----

// Rules 1 to 4 of the check every web step applies first: a result record
// at all (else sub code 0), a finished transfer (else the transport's
// code), HTTP 200 (else the status), a JSON body (else 2000001).
struct ParsedAnswer {
  bool ok = false;
  int32_t sub_code = 0;  // when not ok
  Json::Value json;      // when ok
};
ParsedAnswer ParseAnswer(const base::QueryProtoResult* result);

// What a step takes from an answer that passed ParseAnswer; `sub_code` is
// 2000002 for a missing or mistyped member, else the service's result.
struct StepAnswer {
  bool ok = false;
  int32_t sub_code = 0;
};

// Step 1: the third ids of the entries of the account type, in order.
struct ThirdIdAnswer : StepAnswer {
  std::vector<std::string> third_ids;
};
ThirdIdAnswer ReadThirdIdAnswer(const Json::Value& json, uint32_t account_type);

// Step 2: the refreshed client key.
struct LoginTicketAnswer : StepAnswer {
  std::string client_key;
};
LoginTicketAnswer ReadLoginTicketAnswer(const Json::Value& json);

// Step 3: the anti-addiction verdict.
enum class JudgeVerdict {
  kContinue,          // identity verified, no instruction that stops the launch
  kRealNameRequired,  // identity not verified: show the verification page
  kLogout,            // the service tells the client to log the user out
  kOpenUrl,           // the service tells the client to show a page
};
struct JudgeLoginAnswer : StepAnswer {
  JudgeVerdict verdict = JudgeVerdict::kContinue;
  int32_t error_type = 0;  // LaunchGameErrorType of the answer to the UI
  std::string title, msg, url;
};
// `guard_url` is the verification page shown when the service names none.
JudgeLoginAnswer ReadJudgeLoginAnswer(const Json::Value& json, const std::string& guard_url);
// The verification page on the parental-guard host.
std::string GuardPageUrl(const std::string& guard_host);

// Step 4: the channel's status and whether free time must be applied for.
struct AvailAnswer : StepAnswer {
  uint32_t channel_status = 0;
  bool need_apply_free_time = false;
};
AvailAnswer ReadAvailAnswer(const Json::Value& json, int32_t channel);

// Step 5: what the availability means. 0 when the launch goes on, else the
// launch code.
int32_t ChannelStatusCode(uint32_t channel_status);

// Step 5's free-time application: ok, refused (3060009, no sub code) or
// failed (3060003 with the sub code).
enum class FreeTimeVerdict { kOk, kRefused, kFailed };
struct FreeTimeAnswer {
  FreeTimeVerdict verdict = FreeTimeVerdict::kFailed;
  int32_t sub_code = 0;
};
FreeTimeAnswer ReadFreeTimeAnswer(const base::QueryProtoResult* result);

// The plug-in side's add-more-time request: the QoS result of its free-time
// application, nothing when it succeeded.
std::optional<base::CommonInfoQosResult> AddMoreTimeQosResult(const base::QueryProtoResult* result);

// ---- step 6 ----

// The launch request the plug-in side receives when it reports ready.
orbion_data::ob_gs::O2GLaunchGameReq BuildPluginRequest(const orbion_data::ob_ui::UI2OBLaunchGameReq& request,
                                                        const std::string& third_id);

}  // namespace orbion_mac::modules::launch_rules
