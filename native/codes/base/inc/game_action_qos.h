#pragma once

// The game action QoS record (id 9594) that the game manager and the
// assistant settings component file: integers [action, result], strings
// [current game id, platform user id, extra text]. The two ids are read
// from the session value store when the record is built, as decimal text
// (0 when unset).

#include <cstdint>
#include <string>

#include "qos_command.h"

namespace orbion_mac::base {

inline constexpr int32_t kGameActionQosId = 9594;

enum CommonInfoQosActionType : int32_t {
  kQosActionLaunchGame = 1,        // a launch, from the request to the start of consumption
  kQosActionStopGame = 2,          // the end of a game
  kQosActionQueryHbdAssist = 3,    // read the assistant settings of game 1
  kQosActionQueryMrtAssist = 4,    // ... of game 2
  kQosActionQueryQvrAssist = 5,    // ... of game 26
  kQosActionReportHbdAssist = 6,   // store the assistant settings of game 1
  kQosActionReportMrtAssist = 7,   // ... of game 2
  kQosActionReportQvrAssist = 8,   // ... of game 26
  kQosActionConsumingEnd = 9,      // a finished cloud-time consumption; extra: its duration
};

enum CommonInfoQosResult : int32_t {
  kQosResultSuccess = 1,
  kQosResultParamInvalid = 2,
  kQosResultJudgeLoginNotSent = 3,
  kQosResultJudgeLoginFailed = 4,
  kQosResultRealNameRequired = 5,
  kQosResultLogoutInstruction = 6,
  kQosResultAvailStatusNotSent = 10,
  kQosResultAvailStatusFailed = 11,
  kQosResultChannelUnavailable = 12,
  kQosResultFreeTimeRefused = 13,
  kQosResultFreeTimeNotSent = 14,
  kQosResultFreeTimeFailed = 15,
  kQosResultPluginNotStarted = 16,
  kQosResultPluginLaunchFailed = 17,
  kQosResultRequestNotSent = 18,  // the web client refused the request or could not queue it
  kQosResultRequestFailed = 19,   // no usable reply, or one that could not be converted
  kQosResultOpenUrlInstruction = 20,
  kQosResultThirdIdFailed = 21,
  kQosResultThirdIdNotSent = 22,
  kQosResultLoginTicketFailed = 23,
  kQosResultLoginTicketNotSent = 24,
};

common::QosDataBase MakeGameActionQos(CommonInfoQosActionType action, CommonInfoQosResult result,
                                      const std::string& extra);

}  // namespace orbion_mac::base
