#pragma once

// The plug-in endpoint "com_ipc_cloud_plugin": the server of
// "/tmp/ob_gs.socket" (the folder is a deployment setting), exchanging
// ob_gs envelopes with the plug-in side.
//
// Threads: OnStreamcoreData and OnGsDisConnected run on the plug-in
// connection's receive thread, OnGsConnected on the accept loop's pool
// worker; each under the socket's and then the endpoint's listener lock, so
// a listener must not call AddListener from inside them. Sends may come
// from any thread, listener calls included.

#include <memory>

#include "component.h"
#include "orbion_data_ob_gs.pb.h"

namespace orbion_mac::modules {

class IIpcCloudPluginListener {
 public:
  // One envelope from the plug-in side; valid only during the call.
  virtual void OnStreamcoreData(orbion_data::ob_gs::GSOrbionMessage& message) = 0;
  // A plug-in client connected; sends succeed from here on.
  virtual void OnGsConnected() = 0;
  // The plug-in client's connection ended; sends are refused from here on.
  virtual void OnGsDisConnected() = 0;

 protected:
  ~IIpcCloudPluginListener() = default;
};

class IIpcCloudPlugin : public common::IComponent {
 public:
  // Starts serving the plug-in socket.
  virtual bool InitSocket() = 0;
  // Register before InitSocket, so that the first connection is seen.
  virtual bool AddListener(std::weak_ptr<IIpcCloudPluginListener> listener) = 0;
  // False when no plug-in client is connected or the frame could not be
  // written whole; nothing is queued.
  virtual bool SendData2CloudPlugin(const orbion_data::ob_gs::GSOrbionMessage& message) = 0;
};

}  // namespace orbion_mac::modules
