#pragma once

#include "common_info.h"
#include "singleton.h"

namespace orbion_mac::modules {

// The client's shared facts (game id, user id, tickets) that the launch
// road writes and the plug-in's messages read.
inline base::CommonInfo& Store() { return common::Singleton<base::CommonInfo>::GetInstance(); }

}  // namespace orbion_mac::modules
