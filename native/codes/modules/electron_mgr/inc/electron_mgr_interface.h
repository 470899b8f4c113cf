#pragma once

// The UI bridge "com_electron_mgr": the only part of the client that talks
// to the UI process. It connects to the UI while it initializes, tells the
// UI the client's process id, hands the UI's commands to the other
// components, turns their events into messages for the UI, and makes the
// client quit when the UI connection ends. It adds no operations of its own.

#include "component.h"

namespace orbion_mac::modules {

class IElectronMgr : public common::IComponent {};

}  // namespace orbion_mac::modules
