// The client role: watches the registry folder for its protocol
// identifier's entry and keeps a connection to the server it names.

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cirraipc.h"
#include "endpoint.h"
#include "loopback.h"
#include "registry.h"

namespace orbion_platform::cirraipc {

using internal::Endpoint;
using internal::LinkEngine;

struct Client::Impl {
  Impl(std::string protocol_id, Deliver deliver) : endpoint(std::move(protocol_id), std::move(deliver)) {}

  // I/O thread: reads the entry and connects when it names a server this
  // client is not connected to yet.
  void TryConnect() {
    std::string error;
    auto port = internal::ReadRegistryEntry(folder, endpoint.protocol_id(), &error);
    if (!port) return;  // not offered (yet)
    std::string id = "127.0.0.1:" + std::to_string(*port);
    if (engine->Has(id)) return;
    ScopedFd fd = internal::ConnectLoopback(*port, &error);
    if (!fd.valid()) return endpoint.Log("WARN", error);
    if (!internal::PeerIsOurs(fd.get(), &error)) return endpoint.Log("ERRO", "refused " + id + ": " + error);
    engine->Add(std::move(fd), id);
  }

  // I/O thread: folder events; only the entry of our identifier matters.
  void OnFolderEvent() {
    alignas(inotify_event) char buffer[4096];
    bool ours = false;
    for (;;) {
      ssize_t n = read(watch.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if ((event->mask & IN_Q_OVERFLOW) ||
            (event->len > 0 && endpoint.protocol_id() == event->name))
          ours = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (ours) TryConnect();
  }

  Endpoint endpoint;
  ClientDelegate* delegate = nullptr;
  // Set by start() before the engine runs; then read on the I/O thread.
  std::string folder;
  ScopedFd watch;
  LinkEngine* engine = nullptr;
};

Client::Client(std::string protocolId, Deliver deliver)
    : impl_(std::make_shared<Impl>(std::move(protocolId), std::move(deliver))) {}

Client::~Client() { stop(); }

void Client::setDelegate(ClientDelegate* delegate) { impl_->delegate = delegate; }

void Client::setLogSink(LogSink sink) { impl_->endpoint.SetLogSink(std::move(sink)); }

bool Client::start(std::string* error) {
  Impl& impl = *impl_;
  if (impl.endpoint.Started()) return true;
  internal::DelegateCalls calls;
  if (ClientDelegate* delegate = impl.delegate) {
    calls.connected = [delegate](const std::string& id) { delegate->didConnectToServer(id); };
    calls.disconnected = [delegate](const std::string& id, const std::string& why) {
      delegate->didDisconnectFromServer(id, why);
    };
    calls.message = [delegate](const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) {
      delegate->didReceiveData(payload, cmd, id);
    };
  }
  LinkEngine* engine = impl.endpoint.Prepare(std::move(calls), &impl.folder, error);
  if (!engine) return false;
  impl.engine = engine;
  impl.watch.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl.watch.valid() ||
      inotify_add_watch(impl.watch.get(), impl.folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    if (error) *error = "cannot watch " + impl.folder + ": " + std::strerror(errno);
    impl.watch.Reset();
    impl.endpoint.StopEngine();
    return false;
  }
  engine->Watch(impl.watch.get(), [&impl] { impl.OnFolderEvent(); });
  engine->Post([&impl] { impl.TryConnect(); });
  return impl.endpoint.StartEngine(error);
}

void Client::stop() {
  if (impl_->endpoint.StopEngine()) impl_->watch.Reset();
}

void Client::sendData(const Payload& payload, std::uint32_t cmd, const std::string& serverId) {
  impl_->endpoint.Send(payload, cmd, serverId);
}

std::vector<std::string> Client::connectedServers() const { return impl_->endpoint.Ids(); }

}  // namespace orbion_platform::cirraipc
