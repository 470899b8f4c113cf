// The client role: watches the registry folder for its protocol
// identifier's entry and keeps a connection to the server it names,
// presenting the entry's key; an attempt that fails is made again.

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cirraipc.h"
#include "endpoint.h"
#include "loopback.h"
#include "registry.h"

namespace orbion_platform::cirraipc {

using internal::Endpoint;
using internal::LinkEngine;

namespace {

// Waits between attempts to reach a server that is named but did not
// answer: growing from the first to the last.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLastRetry{5000};

}  // namespace

struct Client::Impl {
  Impl(std::string protocol_id, Deliver deliver) : endpoint(std::move(protocol_id), std::move(deliver)) {}

  // I/O thread: reads the entry and connects when it names a server this
  // client is neither connected nor connecting to.
  void TryConnect() {
    std::string error;
    auto entry = internal::ReadRegistryEntry(folder, endpoint.protocol_id(), &error);
    if (!entry) return;  // not offered (yet)
    std::string id = "127.0.0.1:" + std::to_string(entry->port);
    if (engine->Has(id)) return;
    bool in_progress = false;
    ScopedFd fd = internal::StartConnectLoopback(entry->port, &in_progress, &error);
    if (!fd.valid()) return Failed(id, error);
    LinkEngine::Greeting greeting;
    greeting.connecting = in_progress;
    greeting.say = entry->key.substr(0, internal::kKeyHalfBytes);
    greeting.expect = entry->key.substr(internal::kKeyHalfBytes);
    greeting.passed = [this] { failures = 0; };
    greeting.failed = [this, id](const std::string& why) { Failed(id, why); };
    engine->Adopt(std::move(fd), id, std::move(greeting));
  }

  // I/O thread: an attempt failed (refused, no answer, wrong key): another
  // follows, later each time. The log tells the first and then fewer.
  void Failed(const std::string& id, const std::string& why) {
    ++failures;
    if ((failures & (failures - 1)) == 0) endpoint.Log("WARN", "cannot reach " + id + ": " + why + "; trying again");
    if (retry_pending) return;
    retry_pending = true;
    auto delay = std::min<std::chrono::milliseconds>(kFirstRetry * (1u << std::min(failures - 1, 6u)), kLastRetry);
    engine->PostAfter(delay, [this] {
      retry_pending = false;
      TryConnect();
    });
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
  // I/O thread only (reset at start, before it runs).
  unsigned failures = 0;
  bool retry_pending = false;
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
    calls.message = [delegate](internal::Message message, const std::string& id) {
      delegate->didReceiveMessage(
          ReceivedMessage{message.cmd, std::move(message.payload), message.body_bytes, std::move(message.hold)}, id);
    };
    calls.takes = [delegate](std::uint32_t cmd) { return delegate->takesCommand(cmd); };
  }
  LinkEngine* engine = impl.endpoint.Prepare(std::move(calls), &impl.folder, error);
  if (!engine) return false;
  impl.engine = engine;
  impl.failures = 0;
  impl.retry_pending = false;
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
