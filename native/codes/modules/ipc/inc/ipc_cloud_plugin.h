/*
 * Gives the plug-in socket's server the shape of a component: owners drive it through the
 * overrides, and its working state sits behind pimpl_, out of this header.
 */
#pragma once

// The plug-in endpoint component (see ipc_cloud_plugin_interface.h).
// Registered as "orbion_mac::modules::IpcCloudPlugin".

#include <memory>

#include "ipc_cloud_plugin_interface.h"

namespace orbion_mac::modules {

// shared_from_this() works only once a shared_ptr owns the object, so calling it in the
// constructor throws std::bad_weak_ptr.
class IpcCloudPlugin : public common::ComponentImpl<IIpcCloudPlugin, IpcCloudPlugin>,
                       public std::enable_shared_from_this<IpcCloudPlugin> {
 public:
  class Pimpl;

  IpcCloudPlugin();
  ~IpcCloudPlugin() override;

  bool Init() override;
  void Uninitialize() override;
  void Update(double dt) override;

  bool InitSocket() override;
  bool AddListener(std::weak_ptr<IIpcCloudPluginListener> listener) override;
  bool SendData2CloudPlugin(const orbion_data::ob_gs::GSOrbionMessage& message) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::modules
