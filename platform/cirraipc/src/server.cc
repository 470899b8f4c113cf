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
  internal::DelegateCalls calls;
  if (ServerDelegate* delegate = impl.delegate) {
    calls.connected = [delegate](const std::string& id) { delegate->clientConnected(id); };
    calls.disconnected = [delegate](const std::string& id, const std::string& why) {
      delegate->clientDisconnected(id, why);
    };
    calls.message = [delegate](const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) {
      delegate->didReceiveData(payload, cmd, id);
    };
  }
  LinkEngine* engine = impl.endpoint.Prepare(std::move(calls), &impl.folder, error);
  if (!engine) return false;
  impl.engine = engine;
  int port = 0;
  impl.listener = internal::ListenLoopback(&port, error);
  if (!impl.listener.valid()) {
    impl.endpoint.StopEngine();
    return false;
  }
  engine->Watch(impl.listener.get(), [&impl] { impl.AcceptAll(); });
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
