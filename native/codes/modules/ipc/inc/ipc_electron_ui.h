/*
 * Gives the UI socket's client the shape of a component, with its working state behind pimpl_, so
 * that code including this header sees only the interface's types.
 */
#pragma once

// The UI endpoint component (see ipc_electron_ui_interface.h).
// Registered as "orbion_mac::modules::IpcElectronUi".

#include <memory>

#include "ipc_electron_ui_interface.h"

namespace orbion_mac::modules {

class IpcElectronUi : public common::ComponentImpl<IIpcElectronUi, IpcElectronUi>,
                      public std::enable_shared_from_this<IpcElectronUi> {
 public:
  class Pimpl;

  IpcElectronUi();
  ~IpcElectronUi() override;

  bool Init() override;
  void Uninitialize() override;
  void Update(double dt) override;

  bool InitSocket() override;
  bool AddListener(std::weak_ptr<IIpcElectronUiListener> listener) override;
  bool SendData2Electron(const orbion_data::ob_ui::OrbionMessage& message) override;

 private:
  // Pimpl may stay incomplete here because a shared_ptr stores its deleter when created; a copy
  // keeps the Pimpl alive beyond the component.
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::modules
