/*
 * Runs the client end of a local socket and translates between its frames and OrbionMessage. Init
 * must come before InitSocket, because the connected event is delivered while InitSocket is still
 * running. Later frames and the end of the connection arrive on the socket's receive thread. No
 * connection state is kept here: the socket itself turns down a send without a connection.
 */
#include "ipc_electron_ui.h"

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
const char kUiSocketName[] = "ob_ui.socket";
}  // namespace

class IpcElectronUi::Pimpl final : public SocketListener, public std::enable_shared_from_this<IpcElectronUi::Pimpl> {
 public:
  bool Init() {
    LOG_TRACE("[IpcElectronUi::Pimpl]Init");
    if (!domain_socket) return false;
    return domain_socket->AddRecvDataListener(weak_from_this());
  }

  void UnInitialize() {
    LOG_TRACE("[IpcElectronUi::Pimpl]UnInitialize");
    if (domain_socket) domain_socket->UnInitialize();
  }

  // Makes one connection attempt. A failed one may be repeated by calling again; after
  // UnInitialize the result stays false. On success OnConnectedUI runs on this thread before the
  // return, so the caller must not hold a lock which that callback takes.
  bool InitSocket() {
    if (!domain_socket) return false;
    bool result = domain_socket->Init(kOrbionSocketClient, kUiSocketName);
    if (!result) LOG_ERROR("[IpcElectronUi::Pimpl]InitSocket, init client socket failed");
    return result;
  }

  bool AddListener(std::weak_ptr<IIpcElectronUiListener> listener) {
    LOG_TRACE("[IpcElectronUi::Pimpl]AddListener");
    std::lock_guard<std::mutex> guard(listener_mutex);
    listeners.push_back(std::move(listener));
    return true;
  }

  bool SendData2Electron(const orbion_data::ob_ui::OrbionMessage& message) {
    LOG_TRACE("[IpcElectronUi::Pimpl]SendData2Electron, data: {}", static_cast<int>(message.cmd()));
    if (!domain_socket) {
      LOG_ERROR("[IpcElectronUi::Pimpl]SendData2Electron, client socket not ready");
      return false;
    }
    std::unique_ptr<char[]> bytes;
    int size = 0;
    if (!SerializeEnvelope(message, &bytes, &size)) {
      LOG_ERROR("[IpcElectronUi::Pimpl]SendData2Electron, SerializeToArray failed");
      return false;
    }
    // May block: a peer that takes no data holds the send for up to five seconds, and other
    // senders queue behind it. False can also mean that only part of the frame went out, in which
    // case the socket ends the connection.
    return domain_socket->SendData(std::move(bytes), size);
  }

  void OnRecvData(char* data, int len) override {
    LOG_FRAME_TRACE("[IpcElectronUi::Pimpl]OnRecvData, data_len: {}", len);
    if (data == nullptr) {
      LOG_ERROR("[IpcElectronUi::Pimpl]OnRecvData, param not valid");
      return;
    }
    // Listeners get a reference to this local, so one that needs the message after its callback
    // has to copy it.
    orbion_data::ob_ui::OrbionMessage message;
    if (!message.ParseFromArray(data, len)) {
      // A peer may send frames that do not parse without end: past the
      // first few of a connection they are only counted.
      if (frame_log::Refuse(frame_log::Refusal::kNotParsed)) {
        LOG_ERROR("[IpcElectronUi::Pimpl]OnRecvData, ParseFromArray failed");
      }
      return;
    }
    LOG_FRAME_TRACE("[IpcElectronUi::Pimpl]OnRecvData, cmd: {}", static_cast<int>(message.cmd()));
    // Taken only after parsing, so a large message does not keep AddListener waiting while it is
    // decoded. From here on a callback must not add listeners, as it would lock the same mutex
    // again.
    std::lock_guard<std::mutex> guard(listener_mutex);
    WalkListeners(listeners, [&](IIpcElectronUiListener& l) { l.OnUIData(message); });
  }

  void OnConnectedServer() override {
    LOG_TRACE("[IpcElectronUi::Pimpl]OnConnectedServer");
    std::lock_guard<std::mutex> guard(listener_mutex);
    WalkListeners(listeners, [](IIpcElectronUiListener& l) { l.OnConnectedUI(); });
  }

  // Reports an end that came from the peer, a failed read or a refused frame length. Closing
  // through UnInitialize does not lead here, so cleanup that must happen in both cases cannot rely
  // on OnDisConnectedUI.
  void OnDisconnectedServer() override {
    LOG_TRACE("[IpcElectronUi::Pimpl]OnDisconnectedServer");
    std::lock_guard<std::mutex> guard(listener_mutex);
    WalkListeners(listeners, [](IIpcElectronUiListener& l) { l.OnDisConnectedUI(); });
  }

  // Guards listeners, which callers extend while the receive thread walks it and erases expired
  // entries.
  std::mutex listener_mutex;
  // In the deployment's socket folder ("/tmp" unless set otherwise).
  std::shared_ptr<UnixDomainSocket> domain_socket =
      std::make_shared<UnixDomainSocket>(common::DeploySettings::Get().socket_dir);
  std::vector<std::weak_ptr<IIpcElectronUiListener>> listeners;
};

IpcElectronUi::IpcElectronUi() : pimpl_(std::make_shared<Pimpl>()) {}

IpcElectronUi::~IpcElectronUi() = default;

bool IpcElectronUi::Init() { return pimpl_ ? pimpl_->Init() : false; }

void IpcElectronUi::Uninitialize() {
  if (pimpl_) pimpl_->UnInitialize();
}

void IpcElectronUi::Update(double) {}

bool IpcElectronUi::InitSocket() { return pimpl_ ? pimpl_->InitSocket() : false; }

bool IpcElectronUi::AddListener(std::weak_ptr<IIpcElectronUiListener> listener) {
  return pimpl_ ? pimpl_->AddListener(std::move(listener)) : false;
}

bool IpcElectronUi::SendData2Electron(const orbion_data::ob_ui::OrbionMessage& message) {
  return pimpl_ ? pimpl_->SendData2Electron(message) : false;
}

}  // namespace orbion_mac::modules

ORBION_REGISTER_COMPONENT(orbion_mac::modules::IpcElectronUi)
