#pragma once

// The result codes of launches and stops as the UI receives them, and the
// sub codes that say why a web step failed.

#include <cstdint>

namespace orbion_mac::modules {

enum LaunchCode : int32_t {
  kLaunchOk = 0,
  // Invalid parameters, no plug-in endpoint, or a plug-in answer for
  // another game.
  kLaunchParamInvalid = 3060000,
  // A game is launching, running or stopping, or a launch chain runs.
  kLaunchBusy = 3060001,
  kLaunchAvailStatusFailed = 3060002,
  kLaunchFreeTimeFailed = 3060003,
  kLaunchJudgeLoginFailed = 3060004,
  kLaunchThirdIdFailed = 3060005,
  kLaunchChannelStatus0 = 3060006,
  kLaunchChannelStatus2 = 3060007,
  kLaunchChannelStatusOther = 3060008,
  kLaunchFreeTimeRefused = 3060009,
  kLaunchAccountTypeInvalid = 3060010,
  kLaunchPluginNotStarted = 3060011,
  kLaunchLoginTicketFailed = 3060012,
  kLaunchClientKeyMismatch = 3060013,
};

enum StopCode : int32_t {
  kStopOk = 0,
  kStopNoPluginEndpoint = 3160000,
  kStopSendFailed = 3160002,
};

// Sub codes of a failed web step besides the transport's code, the HTTP
// status and the service's own result.
constexpr int32_t kSubCodeNone = 0;
// The request never left the client. Launch answers carry 125000 for it,
// never 2000000: one value for this case in every launch answer.
constexpr int32_t kSubCodeNotSent = 125000;
// The answer is not JSON.
constexpr int32_t kSubCodeNotJson = 2000001;
// A member the step needs is missing or of the wrong kind.
constexpr int32_t kSubCodeBadMember = 2000002;

// The free-time application's result for "no more free time for you".
constexpr int64_t kFreeTimeRefusedResult = 2853044;

}  // namespace orbion_mac::modules
