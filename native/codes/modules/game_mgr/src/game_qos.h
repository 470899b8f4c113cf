#pragma once

// The game QoS record (id 9594) of the game manager and its launch chain is
// the one the assistant settings component files too: its actions and
// results under their own names here.

#include "game_action_qos.h"

namespace orbion_mac::modules {

using base::CommonInfoQosActionType;
using base::CommonInfoQosResult;
using enum base::CommonInfoQosActionType;
using enum base::CommonInfoQosResult;

}  // namespace orbion_mac::modules
