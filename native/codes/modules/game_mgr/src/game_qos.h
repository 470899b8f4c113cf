#pragma once

// The game QoS record (id 9594) of the game manager and its launch chain:
// an action, a result, the current game id, the platform user id and an
// extra text.

#include <cstdint>
#include <string>

#include "qos_command.h"

namespace orbion_mac::modules {

enum CommonInfoQosActionType : int32_t {
  kQosActionLaunchGame = 1,
  kQosActionStopGame = 2,
  kQosActionConsumingEnd = 9,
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
  kQosResultOpenUrlInstruction = 20,
  kQosResultThirdIdFailed = 21,
  kQosResultThirdIdNotSent = 22,
  kQosResultLoginTicketFailed = 23,
  kQosResultLoginTicketNotSent = 24,
};

constexpr int32_t kGameQosId = 9594;

// The record: integers action and result; texts the decimal game id, the
// decimal user id and `extra`.
inline common::QosDataBase GameQosRecord(int32_t action, int32_t result, uint64_t game_id, uint64_t user_id,
                                         const std::string& extra) {
  common::QosDataBase record;
  record.qos_id = kGameQosId;
  record.push_int(action);
  record.push_int(result);
  record.push_str(std::to_string(game_id));
  record.push_str(std::to_string(user_id));
  record.push_str(extra);
  return record;
}

}  // namespace orbion_mac::modules
