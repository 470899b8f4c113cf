/*
 * Builds the report record of a game action from the caller's values and the ids in CommonInfo.
 */
#include "game_action_qos.h"

#include "common_info.h"
#include "singleton.h"

namespace orbion_mac::base {

common::QosDataBase MakeGameActionQos(CommonInfoQosActionType action, CommonInfoQosResult result,
                                      const std::string& extra) {
  CommonInfo& store = common::Singleton<CommonInfo>::GetInstance();
  common::QosDataBase record;
  record.qos_id = kGameActionQosId;
  record.push_int(action);
  record.push_int(result);
  // Both ids go as text; one not stored yet is reported as "0".
  record.push_str(std::to_string(store.GetLongValue(kCommonInfoLongGameId)));
  record.push_str(std::to_string(store.GetLongValue(kCommonInfoLongZnlId)));
  record.push_str(extra);
  return record;
}

}  // namespace orbion_mac::base
