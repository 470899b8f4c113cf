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

class Endpoint {
 public:
  Endpoint(std::string protocol_id, Deliver deliver);
  ~Endpoint();

  const std::string& protocol_id() const { return protocol_id_; }
  void SetLogSink(LogSink sink);
  void Log(const char* level, const std::string& line) const;

  // Hands `call` to the host; it runs only while this start lasts.
  void ToHost(std::function<void()> call) const;

  // Makes a new engine and gate for a start; the role then sets its
  // watches and calls StartEngine. Both under the role's control only.
  LinkEngine& NewEngine(LinkEngine::Handlers handlers);
  bool StartEngine(std::string* error);
  bool Started() const;
  // Closes the gate, stops the engine and forgets it. False when called
  // on the engine's own thread: it ends after the current call, so the
  // descriptors it polls must stay open until the next start.
  bool StopEngine();

  void Send(const Payload& payload, std::uint32_t cmd, const std::string& peer_id);
  std::vector<std::string> Ids() const;

 private:
  const std::string protocol_id_;
  const Deliver deliver_;
  LogSink log_;
  mutable std::mutex mutex_;
  std::shared_ptr<DeliveryGate> gate_;
  std::unique_ptr<LinkEngine> engine_;
  bool started_ = false;
  // An engine stopped from its own thread, joined at the next start or at
  // the end.
  std::unique_ptr<LinkEngine> retired_;
};

}  // namespace orbion_platform::cirraipc::internal
