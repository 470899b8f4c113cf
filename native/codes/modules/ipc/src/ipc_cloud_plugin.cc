/*
 * Runs the server end of a local socket and translates between its frames and GSOrbionMessage.
 * Init registers the Pimpl with the socket and InitSocket starts listening, so Init comes first,
 * or an early client's events would be missed. Frames are parsed and passed on by the socket's
 * threads, while messages are serialized and sent on the caller's thread. The connected flag
 * follows the socket's notifications and gates sending.
 */
#include "ipc_cloud_plugin.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "deploy_settings.h"
#include "envelope_bytes.h"
#include "frame_log.h"
#include "listener_walk.h"
#include "log_utils.h"
#include "unix_domain_socket.h"

namespace orbion_mac::modules {

namespace {
const char kPluginSocketName[] = "ob_gs.socket";
}  // namespace

// Owned through a shared_ptr, since the socket gets only a weak reference to its listener from
// weak_from_this.
class IpcCloudPlugin::Pimpl final : public SocketListener, public std::enable_shared_from_this<IpcCloudPlugin::Pimpl> {
 public:
  bool Init() {
    LOG_TRACE("[IpcCloudPlugin::Pimpl]Init");
    if (!domain_socket) return false;
    return domain_socket->AddRecvDataListener(weak_from_this());
  }

  // Blocks until the socket's threads have ended, so it must not be called from a listener
  // callback. The socket cannot be opened again afterwards.
  void UnInitialize() {
    LOG_TRACE("[IpcCloudPlugin::Pimpl]UnInitialize");
    if (domain_socket) domain_socket->UnInitialize();
  }

  bool InitSocket() {
    if (!domain_socket) return false;
    bool result = domain_socket->Init(kOrbionSocketServer, kPluginSocketName);
    if (!result) LOG_ERROR("[IpcCloudPlugin::Pimpl]InitSocket, init server socket failed");
    return result;
  }

  // A listener added twice is called twice for each event, as nothing here looks for duplicates.
  bool AddListener(std::weak_ptr<IIpcCloudPluginListener> listener) {
    LOG_TRACE("[IpcCloudPlugin::Pimpl]AddListener");
    std::lock_guard<std::mutex> guard(listener_mutex);
    listeners.push_back(std::move(listener));
    return true;
  }

  bool SendData2CloudPlugin(const orbion_data::ob_gs::GSOrbionMessage& message) {
    LOG_TRACE("[IpcCloudPlugin::Pimpl]SendData2CloudPlugin, cmd: {}", static_cast<int>(message.cmd()));
    if (!domain_socket) {
      LOG_ERROR("[IpcCloudPlugin::Pimpl]SendData2CloudPlugin, server socket not ready");
      return false;
    }
    // An early way out only: the client may leave right after this check, so the result of
    // SendData is what counts.
    if (!connected) {
      LOG_ERROR("[IpcCloudPlugin::Pimpl]SendData2CloudPlugin, client has not connected, do not send msg");
      return false;
    }
    std::unique_ptr<char[]> bytes;
    int size = 0;
    // Also false for an envelope above kMaxFrameLength, which is turned down before any buffer is
    // made.
    if (!SerializeEnvelope(message, &bytes, &size)) {
      LOG_ERROR("[IpcCloudPlugin::Pimpl]SendData2CloudPlugin, SerializeToArray failed");
      return false;
    }
    return domain_socket->SendData(std::move(bytes), size);
  }

  void OnRecvData(char* data, int len) override {
    LOG_FRAME_TRACE("[IpcCloudPlugin::Pimpl]OnRecvData, data_len: {}", len);
    if (data == nullptr) {
      LOG_ERROR("[IpcCloudPlugin::Pimpl]OnRecvData, param not valid");
      return;
    }
    orbion_data::ob_gs::GSOrbionMessage message;
    if (!message.ParseFromArray(data, len)) {
      // A peer may send frames that do not parse without end: past the
      // first few of a connection they are only counted.
      if (frame_log::Refuse(frame_log::Refusal::kNotParsed)) {
        LOG_ERROR("[IpcCloudPlugin::Pimpl]OnRecvData, ParseFromArray failed");
      }
      return;
    }
    LOG_FRAME_TRACE("[IpcCloudPlugin::Pimpl]OnRecvData, on streamcore data, cmd: {}", static_cast<int>(message.cmd()));
    // Held while the listeners run. The mutex is not recursive, so a callback must not call
    // AddListener.
    std::lock_guard<std::mutex> guard(listener_mutex);
    WalkListeners(listeners, [&](IIpcCloudPluginListener& l) { l.OnStreamcoreData(message); });
  }

  void OnClientConnected() override {
    LOG_TRACE("[IpcCloudPlugin::Pimpl]OnClientConnected");
    // Set before the listeners run, so that they may send from inside.
    connected = true;
    std::lock_guard<std::mutex> guard(listener_mutex);
    WalkListeners(listeners, [](IIpcCloudPluginListener& l) { l.OnGsConnected(); });
  }

  void OnClientDisConnected() override {
    LOG_TRACE("[IpcCloudPlugin::Pimpl]OnClientDisConnected");
    // Cleared before the listeners run, so a send from inside OnGsDisConnected is turned down. A
    // client that was replaced by a newer one is not reported here, so the flag stays true for the
    // new one.
    connected = false;
    std::lock_guard<std::mutex> guard(listener_mutex);
    WalkListeners(listeners, [](IIpcCloudPluginListener& l) { l.OnGsDisConnected(); });
  }

  // Atomic because the socket's threads write it while senders on other threads read it without a
  // lock.
  std::atomic<bool> connected{false};
  std::mutex listener_mutex;
  // In the deployment's socket folder ("/tmp" unless set otherwise).
  std::shared_ptr<UnixDomainSocket> domain_socket =
      std::make_shared<UnixDomainSocket>(common::DeploySettings::Get().socket_dir);
  // Weak, so registering keeps no listener alive; whoever adds one must hold it. Expired entries
  // go at the next walk.
  std::vector<std::weak_ptr<IIpcCloudPluginListener>> listeners;
};

IpcCloudPlugin::IpcCloudPlugin() : pimpl_(std::make_shared<Pimpl>()) {}

IpcCloudPlugin::~IpcCloudPlugin() = default;

bool IpcCloudPlugin::Init() { return pimpl_ ? pimpl_->Init() : false; }

void IpcCloudPlugin::Uninitialize() {
  if (pimpl_) pimpl_->UnInitialize();
}

void IpcCloudPlugin::Update(double) {}

bool IpcCloudPlugin::InitSocket() { return pimpl_ ? pimpl_->InitSocket() : false; }

bool IpcCloudPlugin::AddListener(std::weak_ptr<IIpcCloudPluginListener> listener) {
  return pimpl_ ? pimpl_->AddListener(std::move(listener)) : false;
}

bool IpcCloudPlugin::SendData2CloudPlugin(const orbion_data::ob_gs::GSOrbionMessage& message) {
  return pimpl_ ? pimpl_->SendData2CloudPlugin(message) : false;
}

}  // namespace orbion_mac::modules

ORBION_REGISTER_COMPONENT(orbion_mac::modules::IpcCloudPlugin)
