#pragma once

// The UI bridge component (see electron_mgr_interface.h).
// Registered as "orbion_mac::modules::ElectronMgr".

#include <memory>

#include "electron_mgr_interface.h"

namespace orbion_mac::modules {

class ElectronMgr : public common::ComponentImpl<IElectronMgr, ElectronMgr>,
                    public std::enable_shared_from_this<ElectronMgr> {
 public:
  class Pimpl;

  ElectronMgr();
  ~ElectronMgr() override;

  // Finds the UI endpoint and the game manager, connects to the UI process
  // and registers with both. False when either is missing or the UI process
  // cannot be reached.
  bool Init() override;
  void Inited() override;
  void Uninitialize() override;
  // Once, about 5 s after the first tick: the current game state to the UI.
  void Update(double dt) override;

  void SetAppExit(std::shared_ptr<IAppExit> app_exit) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::modules
