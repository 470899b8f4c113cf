#pragma once

// What both roles share: the host's delivery, the gate that ends delivery
// at stop(), the log sink, and the I/O engine of the started endpoint.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cirraipc.h"
#include "link_engine.h"

namespace orbion_platform::cirraipc::internal {

// A role's calls on its delegate (each may be empty: no delegate).
struct DelegateCalls {
  std::function<void(const std::string& id)> connected;
  std::function<void(const std::string& id, const std::string& error)> disconnected;
  std::function<void(const std::optional<plist::Value>& payload, std::uint32_t cmd, const std::string& id)> message;
};

class Endpoint {
 public:
  Endpoint(std::string protocol_id, Deliver deliver);
  ~Endpoint();

  const std::string& protocol_id() const { return protocol_id_; }
  void SetLogSink(LogSink sink);
  void Log(const char* level, const std::string& line) const;

  // Hands `call` to the host; it runs only while `gate` (the gate of the
  // start whose engine made the call) stays open.
  void ToHost(const std::shared_ptr<DeliveryGate>& gate, std::function<void()> call) const;

  // For a start: checks the identifier and the registry folder (its path
  // into *folder), then makes a new engine and gate whose handlers log
  // connections and hand `calls` to the host. The role then sets its
  // watches and calls StartEngine. nullptr (reason in *error) when a check
  // fails. The new engine first joins those a delegate call stopped, which
  // may still have polled the role's old descriptors; one whose thread is
  // the caller's (a restart from a delegate call the host ran on the I/O
  // thread) is still running below this call and stays retired.
  LinkEngine* Prepare(DelegateCalls calls, std::string* folder, std::string* error);
  bool StartEngine(std::string* error);
  bool Started() const;
  // Closes the gate, stops the engine and forgets it. False when called
  // on the engine's own thread: it ends after the current call, so the
  // descriptors it polls must stay open until the next start.
  bool StopEngine();

  // Sent at once, or, from a delegate call of this endpoint's current start,
  // with what the calls of its round send, once they have run.
  void Send(const Payload& payload, std::uint32_t cmd, const std::string& peer_id);
  std::vector<std::string> Ids() const;

 private:
  // After the calls of a round: writes what they sent.
  void WriteQueued();

  const std::string protocol_id_;
  const Deliver deliver_;
  LogSink log_;
  mutable std::mutex mutex_;
  std::shared_ptr<DeliveryGate> gate_;
  std::unique_ptr<LinkEngine> engine_;
  bool started_ = false;
  // Engines stopped from their own threads, joined at a later start on
  // another thread or at the end.
  std::vector<std::unique_ptr<LinkEngine>> retired_;
};

}  // namespace orbion_platform::cirraipc::internal
