#pragma once

// What both roles share: the host's delivery, the gate that ends delivery
// at stop(), the log sink, and the I/O engine of the started endpoint.
//
// The host gets one delivery of a start's calls at a time: the calls the
// engine makes while one is out with the host (not yet run) join it, and
// it runs them all in order. A peer that sends one packet at a time made a
// hop to the host's thread for each.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cirraipc.h"
#include "link_engine.h"
#include "packet_memo.h"
#include "peer_lines.h"

namespace orbion_platform::cirraipc::internal {

// Lets a host's delivered calls run only while the endpoint is started: a
// call handed to the host before stop() and run after it is dropped.
// Recursive so that a delegate call may stop its own endpoint.
class DeliveryGate {
 public:
  void Close();
  template <typename Call>
  void Run(const Call& call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (open_) call();
  }

 private:
  std::recursive_mutex mutex_;
  bool open_ = true;
};

// The calls of one start that wait for the host, and whether a delivery
// that will run them is out with it. Any thread.
class HostCalls {
 public:
  // Adds a call; true when the caller must hand the host a delivery (none
  // is out).
  bool Add(std::function<void()> call);
  // The calls waiting, for the delivery that runs them; a call added from
  // now on needs a new delivery.
  std::vector<std::function<void()>> Take();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> calls_;
  bool out_ = false;
};

// A role's calls on its delegate (each may be empty: no delegate).
struct DelegateCalls {
  std::function<void(const std::string& id)> connected;
  std::function<void(const std::string& id, const std::string& error)> disconnected;
  // One message, with its hold.
  std::function<void(Message message, const std::string& id)> message;
  // Whether the host takes a command (none: every one); on the I/O thread.
  std::function<bool(std::uint32_t cmd)> takes;
};

class Endpoint {
 public:
  Endpoint(std::string protocol_id, Deliver deliver);
  ~Endpoint();

  const std::string& protocol_id() const { return protocol_id_; }
  void SetLogSink(LogSink sink);
  void Log(const char* level, const std::string& line) const;
  // The lines its peers can cause, each family within its budget.
  PeerLines& peer_lines() { return peer_lines_; }

  // Hands `call` to the host with the start's other calls; it runs only
  // while `gate` (the gate of the start whose engine made the call) stays
  // open.
  void ToHost(const std::shared_ptr<DeliveryGate>& gate, const std::shared_ptr<HostCalls>& calls,
              std::function<void()> call);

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

  enum class Write { kSoon, kLater };
  // Sent at once, or, from a delegate call of this endpoint's current start,
  // with what the calls of its round send, once they have run; with
  // kLater, once WriteQueued is called.
  void Send(const Payload& payload, std::uint32_t cmd, const std::string& peer_id, Write write = Write::kSoon);
  // Writes what was sent for later.
  void WriteQueued();
  std::vector<std::string> Ids() const;
  // Bytes queued for `peer_id` and not yet taken by it.
  std::size_t WaitingBytes(const std::string& peer_id) const;

 private:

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
  // The packets of a run of messages alike but for their data.
  PacketMemo memo_;
  // Its engines log through it: it goes after them. Its connections' holds
  // are told under the place "[LinkPace]<protocol id>".
  PeerLines peer_lines_{[this](const char* level, const std::string& line) { Log(level, line); },
                        "[LinkPace]" + protocol_id_};
};

}  // namespace orbion_platform::cirraipc::internal
