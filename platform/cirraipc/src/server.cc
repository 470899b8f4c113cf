// The server role: listens on 127.0.0.1, announces its port and a fresh
// key in the registry folder and serves every client that presents the
// key.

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

namespace {

// Connections that may wait for their key at once; more push out the ones
// waiting longest.
constexpr std::size_t kMaxWaitingClients = 64;

}  // namespace

// Ties the endpoint and its engine to the listening socket and the registry entry. start() fills
// in folder, key and listener before the engine runs, because AcceptAll reads key and listener on
// the I/O thread.
struct Server::Impl {
  Impl(std::string protocol_id, Deliver deliver) : endpoint(std::move(protocol_id), std::move(deliver)) {}

  // I/O thread: takes every waiting connection; each must present the
  // client half of the key before it counts.
  void AcceptAll() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      ScopedFd fd(accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) {
        // An interrupted call or a client that gave up while queued says nothing about the next
        // connection, so the loop goes on.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // EAGAIN only means the queue is empty. Other errors, such as running out of descriptors,
        // are logged and end this round, but the listener stays open.
        if (errno != EAGAIN && errno != EWOULDBLOCK) endpoint.Log("ERRO", std::string("accept: ") + std::strerror(errno));
        return;
      }
      std::string id = internal::AddressText(peer);
      LinkEngine::Greeting greeting;
      // The 64-byte key splits in two: bytes 0 to 31 are expected from the client, bytes 32 to 63
      // are the answer.
      greeting.expect = key.substr(0, internal::kKeyHalfBytes);
      greeting.answer = key.substr(internal::kKeyHalfBytes);
      // id is captured by value because the callback can outlive this pass of the loop.
      greeting.failed = [this, id](const std::string& why) {
        endpoint.peer_lines().Write(internal::PeerLines::kGreetings, "ERRO", [&] { return "refused " + id + ": " + why; });
      };
      engine->Adopt(std::move(fd), id, std::move(greeting));
    }
  }

  Endpoint endpoint;
  ServerDelegate* delegate = nullptr;
  std::string folder;
  ScopedFd listener;
  // This start's key (set before its engine runs) and the locked entry
  // that announces it.
  std::string key;
  ScopedFd entry;
  std::atomic<int> port{0};
  // Nonzero only while an entry written by start() awaits removal by stop(), which makes a
  // repeated stop() skip the removal.
  int announced_port = 0;
  LinkEngine* engine = nullptr;
};

Server::Server(std::string protocolId, Deliver deliver)
    : impl_(std::make_shared<Impl>(std::move(protocolId), std::move(deliver))) {}

Server::~Server() { stop(); }

// start() copies this pointer into its callbacks, so a delegate set while the server runs counts
// only from the next start. It is not owned and must outlive the running server.
void Server::setDelegate(ServerDelegate* delegate) { impl_->delegate = delegate; }

void Server::setLogSink(LogSink sink) { impl_->endpoint.SetLogSink(std::move(sink)); }

// The order matters: key and listener come before the engine, and the registry entry comes last,
// so a client that finds the port meets a running engine. Starting a started server returns true
// and changes nothing.
bool Server::start(std::string* error) {
  Impl& impl = *impl_;
  if (impl.endpoint.Started()) return true;
  internal::DelegateCalls calls;
  if (ServerDelegate* delegate = impl.delegate) {
    calls.connected = [delegate](const std::string& id) { delegate->clientConnected(id); };
    calls.disconnected = [delegate](const std::string& id, const std::string& why) {
      delegate->clientDisconnected(id, why);
    };
    calls.message = [delegate](internal::Message message, const std::string& id) {
      delegate->didReceiveMessage(
          ReceivedMessage{message.cmd, std::move(message.payload), message.body_bytes, std::move(message.hold)}, id);
    };
    calls.takes = [delegate](std::uint32_t cmd) { return delegate->takesCommand(cmd); };
  }
  LinkEngine* engine = impl.endpoint.Prepare(std::move(calls), &impl.folder, error);
  if (!engine) return false;
  impl.engine = engine;
  for (const std::string& name : internal::RemoveDeadEntries(impl.folder)) {
    impl.endpoint.Log("INFO", "removed " + name + ", left by a process that is gone");
  }
  impl.key = internal::NewLinkKey();
  if (impl.key.empty()) {
    if (error) *error = "no random key for the link";
    impl.endpoint.StopEngine();
    return false;
  }
  engine->LimitWaiting(kMaxWaitingClients);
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
  // The returned descriptor carries the entry's lock, so it is kept in impl.entry until stop().
  impl.entry = internal::WriteRegistryEntry(impl.folder, impl.endpoint.protocol_id(), {port, impl.key}, error);
  if (!impl.entry.valid()) {
    impl.endpoint.StopEngine();
    return false;
  }
  impl.announced_port = port;
  impl.port = port;
  return true;
}

void Server::stop() {
  Impl& impl = *impl_;
  // The engine stops first, so it is not left watching a closed descriptor.
  if (impl.endpoint.StopEngine()) impl.listener.Reset();
  if (impl.announced_port) {
    // Passing the port spares an entry that a newer server has since written under the same
    // identifier.
    internal::RemoveRegistryEntry(impl.folder, impl.endpoint.protocol_id(), impl.announced_port);
    impl.announced_port = 0;
  }
  impl.entry.Reset();
  impl.port = 0;
}

// Zero until start() has announced the port, and again after stop().
int Server::port() const { return impl_->port; }

void Server::sendData(const Payload& payload, std::uint32_t cmd, const std::string& clientId) {
  impl_->endpoint.Send(payload, cmd, clientId);
}

void Server::sendDataLater(const Payload& payload, std::uint32_t cmd, const std::string& clientId) {
  impl_->endpoint.Send(payload, cmd, clientId, internal::Endpoint::Write::kLater);
}

void Server::writeQueued() { impl_->endpoint.WriteQueued(); }

std::size_t Server::waitingBytes(const std::string& clientId) const { return impl_->endpoint.WaitingBytes(clientId); }

std::vector<std::string> Server::connectedClients() const { return impl_->endpoint.Ids(); }

}  // namespace orbion_platform::cirraipc
