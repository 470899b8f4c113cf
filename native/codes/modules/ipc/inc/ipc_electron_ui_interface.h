#pragma once

// The UI endpoint "com_ipc_electron_ui": the client of "/tmp/ob_ui.socket"
// (the folder is a deployment setting), which the UI process serves,
// exchanging ob_ui envelopes.
//
// Threads: OnConnectedUI runs on the thread that calls InitSocket, before
// InitSocket returns; OnUIData and OnDisConnectedUI run on the connection's
// receive thread. Each runs under the socket's and then the endpoint's
// listener lock, so a listener must not call AddListener from inside them.
// Sends may come from any thread, listener calls included.

#include <memory>

#include "component.h"
#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules {

class IIpcElectronUiListener {
 public:
  // One envelope from the UI process; valid only during the call.
  virtual void OnUIData(orbion_data::ob_ui::OrbionMessage& message) = 0;
  // The connection to the UI process is up.
  virtual void OnConnectedUI() = 0;
  // The connection to the UI process ended; it is never made again.
  virtual void OnDisConnectedUI() = 0;

 protected:
  ~IIpcElectronUiListener() = default;
};

class IIpcElectronUi : public common::IComponent {
 public:
  // Connects to the UI process, once.
  virtual bool InitSocket() = 0;
  // Register before InitSocket, so that the connect notification is seen.
  virtual bool AddListener(std::weak_ptr<IIpcElectronUiListener> listener) = 0;
  // False when the frame could not be written whole (no connection among
  // other reasons); nothing is queued.
  virtual bool SendData2Electron(const orbion_data::ob_ui::OrbionMessage& message) = 0;
};

}  // namespace orbion_mac::modules
