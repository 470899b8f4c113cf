// The server role: listens on 127.0.0.1, announces its port in the
// registry folder and serves every client that connects.

#include <errno.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "cirraipc.h"
#include "endpoint.h"
#include "loopback.h"
#include "registry.h"

namespace orbion_platform::cirraipc {

using internal::Endpoint;
using internal::LinkEngine;

struct Server::Impl {
  Impl(std::string protocol_id, Deliver deliver) : endpoint(std::move(protocol_id), std::move(deliver)) {}

  // I/O thread: takes every waiting connection of this user.
  void AcceptAll() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      ScopedFd fd(accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
      if (!fd.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) endpoint.Log("ERRO", std::string("accept: ") + std::strerror(errno));
        return;
      }
      std::string id = internal::AddressText(peer);
      std::string error;
      if (!internal::PeerIsOurs(fd.get(), &error)) {
        endpoint.Log("ERRO", "refused " + id + ": " + error);
        continue;
      }
      engine->Add(std::move(fd), id);
    }
  }

  Endpoint endpoint;
  ServerDelegate* delegate = nullptr;
  std::string folder;
  ScopedFd listener;
  std::atomic<int> port{0};
  int announced_port = 0;
  LinkEngine* engine = nullptr;
};

Server::Server(std::string protocolId, Deliver deliver)
    : impl_(std::make_shared<Impl>(std::move(protocolId), std::move(deliver))) {}

Server::~Server() { stop(); }

void Server::setDelegate(ServerDelegate* delegate) { impl_->delegate = delegate; }

void Server::setLogSink(LogSink sink) { impl_->endpoint.SetLogSink(std::move(sink)); }

bool Server::start(std::string* error) {
  Impl& impl = *impl_;
  if (impl.endpoint.Started()) return true;
  if (!internal::ValidProtocolId(impl.endpoint.protocol_id())) {
    if (error) *error = "not a usable protocol identifier: \"" + impl.endpoint.protocol_id() + "\"";
    return false;
  }
  impl.folder = RegistryFolder();
  if (!internal::EnsureRegistryFolder(impl.folder, error)) return false;

  ServerDelegate* delegate = impl.delegate;
  Endpoint* endpoint = &impl.endpoint;
  LinkEngine::Handlers handlers;
  handlers.connected = [endpoint, delegate](const std::string& id) {
    endpoint->Log("INFO", "client " + id + " connected");
    if (delegate) endpoint->ToHost([delegate, id] { delegate->clientConnected(id); });
  };
  handlers.disconnected = [endpoint, delegate](const std::string& id, const std::string& why) {
    endpoint->Log("INFO", "client " + id + " disconnected: " + why);
    if (delegate) endpoint->ToHost([delegate, id, why] { delegate->clientDisconnected(id, why); });
  };
  handlers.message = [endpoint, delegate](const std::string& id, std::uint32_t cmd,
                                          std::optional<plist::Value> payload) {
    if (delegate)
      endpoint->ToHost([delegate, id, cmd, payload = std::move(payload)] { delegate->didReceiveData(payload, cmd, id); });
  };
  handlers.log = [endpoint](const char* level, const std::string& line) { endpoint->Log(level, line); };
  // A new engine first: it joins one a delegate call stopped, which may
  // still have polled the old listener.
  LinkEngine& engine = impl.endpoint.NewEngine(std::move(handlers));
  impl.engine = &engine;
  int port = 0;
  impl.listener = internal::ListenLoopback(&port, error);
  if (!impl.listener.valid()) {
    impl.endpoint.StopEngine();
    return false;
  }
  engine.Watch(impl.listener.get(), [&impl] { impl.AcceptAll(); });
  if (!impl.endpoint.StartEngine(error)) {
    impl.listener.Reset();
    return false;
  }
  if (!internal::WriteRegistryEntry(impl.folder, impl.endpoint.protocol_id(), port, error)) {
    impl.endpoint.StopEngine();
    return false;
  }
  impl.announced_port = port;
  impl.port = port;
  return true;
}

void Server::stop() {
  Impl& impl = *impl_;
  if (impl.endpoint.StopEngine()) impl.listener.Reset();
  if (impl.announced_port) {
    internal::RemoveRegistryEntry(impl.folder, impl.endpoint.protocol_id(), impl.announced_port);
    impl.announced_port = 0;
  }
  impl.port = 0;
}

int Server::port() const { return impl_->port; }

void Server::sendData(const Payload& payload, std::uint32_t cmd, const std::string& clientId) {
  impl_->endpoint.Send(payload, cmd, clientId);
}

std::vector<std::string> Server::connectedClients() const { return impl_->endpoint.Ids(); }

}  // namespace orbion_platform::cirraipc
