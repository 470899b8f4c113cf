#pragma once

// The UI bridge "com_electron_mgr": the only part of the client that talks
// to the UI process. It connects to the UI while it initializes, tells the
// UI the client's process id, hands the UI's commands to the other
// components, turns their events into messages for the UI, and makes the
// client quit when the UI connection ends.

#include <memory>

#include "component.h"

namespace orbion_mac::modules {

// How the bridge makes the client quit. The program implements it and
// hands it in; the bridge never reaches for the program itself, so that it
// runs in any process (a test, a tool) without starting the client.
class IAppExit {
 public:
  // Asks the program to end; may be called from any thread.
  virtual void Exit() = 0;

 protected:
  ~IAppExit() = default;
};

class IElectronMgr : public common::IComponent {
 public:
  // The quit the bridge asks for when the UI connection ends. Handed in by
  // the program before Init; without one, the end of the connection is only
  // logged.
  virtual void SetAppExit(std::shared_ptr<IAppExit> app_exit) = 0;
};

}  // namespace orbion_mac::modules
