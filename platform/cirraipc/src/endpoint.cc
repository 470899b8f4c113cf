#include "endpoint.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "frame_codec.h"
#include "registry.h"

namespace orbion_platform::cirraipc {

std::string RegistryFolder(std::string* error) {
  auto choice = internal::ResolveRegistryFolder(std::getenv("XDG_RUNTIME_DIR"), std::getenv("HOME"), geteuid(), "/tmp",
                                                error);
  return choice ? choice->folder : std::string();
}

}  // namespace orbion_platform::cirraipc

namespace orbion_platform::cirraipc::internal {
namespace {

// The gate of the start whose round of delegate calls this thread runs:
// what they send on that start's engine goes out in one write when the
// round is over (a peer whose every message is answered made a write for
// each). A call that stops and restarts the endpoint closes that gate, so
// what it sends on the new engine goes out at once: the round's end passes
// only the old gate.
thread_local const DeliveryGate* t_in_round = nullptr;

// Marks this thread as running a round of `round`'s calls, and restores
// the mark however the calls end (a delegate call that throws would leave
// every later send of this thread waiting).
struct InRound {
  const DeliveryGate* outer = t_in_round;
  explicit InRound(const DeliveryGate* round) { t_in_round = round; }
  ~InRound() { t_in_round = outer; }
  InRound(const InRound&) = delete;
  InRound& operator=(const InRound&) = delete;
};

}  // namespace

void DeliveryGate::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  open_ = false;
}

bool HostCalls::Add(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
  if (out_) return false;
  out_ = true;
  return true;
}

std::vector<std::function<void()>> HostCalls::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ = false;
  std::vector<std::function<void()>> taken;
  taken.swap(calls_);
  return taken;
}

Endpoint::Endpoint(std::string protocol_id, Deliver deliver)
    : protocol_id_(std::move(protocol_id)), deliver_(std::move(deliver)) {}

Endpoint::~Endpoint() {
  StopEngine();
  retired_.clear();
  // What engines stopped from their own threads told as they ended.
  peer_lines_.TellHeld(true);
}

void Endpoint::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_ = std::move(sink);
}

void Endpoint::Log(const char* level, const std::string& line) const {
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = log_;
  }
  if (sink) {
    sink(level, line);
  } else {
    std::fprintf(stderr, "[cirraipc] %s %s: %s\n", level, protocol_id_.c_str(), line.c_str());
  }
}

void Endpoint::ToHost(const std::shared_ptr<DeliveryGate>& gate, const std::shared_ptr<HostCalls>& calls,
                      std::function<void()> call) {
  if (!deliver_ || !calls->Add(std::move(call))) return;
  deliver_([this, gate, calls] {
    {
      InRound in_round(gate.get());
      for (auto& waiting : calls->Take()) waiting();
    }
    // Only while the endpoint is started with this gate: it is still there.
    gate->Run([this] { WriteQueued(); });
  });
}

LinkEngine* Endpoint::Prepare(DelegateCalls calls, std::string* folder, std::string* error) {
  if (!ValidProtocolId(protocol_id_)) {
    if (error) *error = "not a usable protocol identifier: \"" + protocol_id_ + "\"";
    return nullptr;
  }
  auto choice = ResolveRegistryFolder(std::getenv("XDG_RUNTIME_DIR"), std::getenv("HOME"), geteuid(), "/tmp", error);
  if (!choice) return nullptr;
  if (!choice->note.empty()) Log("WARN", "registry folder: " + choice->note);
  *folder = choice->folder;

  // Each engine hands its calls through the gate of its own start: an
  // engine stopped by a delegate call may still read a few messages before
  // its loop ends, and those must not pass the gate of a later start.
  auto gate = std::make_shared<DeliveryGate>();
  auto host_calls = std::make_shared<HostCalls>();
  LinkEngine::Handlers handlers;
  handlers.connected = [this, gate, host_calls, call = calls.connected](const std::string& id) {
    peer_lines_.Write(PeerLines::kConnections, "INFO", [&] { return "connected: " + id; });
    if (call) ToHost(gate, host_calls, [gate, call, id] { gate->Run([&] { call(id); }); });
  };
  handlers.disconnected = [this, gate, host_calls, call = calls.disconnected](const std::string& id,
                                                                             const std::string& why) {
    peer_lines_.Write(PeerLines::kConnections, "INFO", [&] { return "disconnected: " + id + ": " + why; });
    if (call) ToHost(gate, host_calls, [gate, call, id, why] { gate->Run([&] { call(id, why); }); });
  };
  // A round's messages go to the host together, each through the gate (a
  // delegate call may stop the endpoint: the messages after it are
  // dropped). Each message's hold rides with it: what it took of the
  // hand-off goes back once the host has run it, or dropped it, unless a
  // delegate keeps it.
  handlers.messages = [this, gate, host_calls, call = calls.message](const std::string& id,
                                                                     std::vector<Message> messages) {
    if (!call) return;
    ToHost(gate, host_calls, [gate, call, id, messages = std::move(messages)]() mutable {
      for (Message& message : messages) gate->Run([&] { call(std::move(message), id); });
    });
  };
  handlers.ended = [this](const std::string&, const Holds& holds) { peer_lines_.TellHolds(holds); };
  handlers.takes = calls.takes;
  handlers.log = [this](const char* level, const std::string& line) { Log(level, line); };
  handlers.refused = [this](const std::string& id, const FrameEvent& event, std::size_t body_bytes) {
    peer_lines_.Write(PeerLines::kPackets, "WARN", [&] { return "from " + id + ": " + event.Describe(body_bytes); });
  };
  handlers.tick = [this] { peer_lines_.TellHeld(false); };

  // An engine stopped from its own thread finishes on that thread, which
  // may still log through this endpoint: joined without holding the lock.
  // The caller's own engine cannot be joined (nor freed: its loop is on
  // this very stack), so it waits for a later start or the end.
  std::vector<std::unique_ptr<LinkEngine>> retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retired.swap(retired_);
  }
  std::vector<std::unique_ptr<LinkEngine>> running_here;
  for (auto& engine : retired) {
    if (engine->OnOwnThread()) running_here.push_back(std::move(engine));
  }
  retired.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& engine : running_here) retired_.push_back(std::move(engine));
  gate_ = std::move(gate);
  engine_ = std::make_unique<LinkEngine>(std::move(handlers));
  return engine_.get();
}

bool Endpoint::StartEngine(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = engine_ && engine_->Start(error);
  return started_;
}

bool Endpoint::Started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

bool Endpoint::StopEngine() {
  std::unique_ptr<LinkEngine> engine;
  std::shared_ptr<DeliveryGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine = std::move(engine_);
    gate = gate_;
    started_ = false;
  }
  // The gate first: a delegate call running now finishes before this
  // returns, and none starts after.
  if (gate) gate->Close();
  if (!engine) return true;
  engine->Stop();
  peer_lines_.TellHeld(true);
  if (!engine->OnOwnThread()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  retired_.push_back(std::move(engine));
  return false;
}

void Endpoint::Send(const Payload& payload, std::uint32_t cmd, const std::string& peer_id, Write write) {
  std::string error;
  auto packet = memo_.Packet(payload, cmd, kMaxBodyBytes, &error);
  if (!packet) throw SendError(error);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!engine_) throw SendError("no connection is known for " + peer_id);
  engine_->Send(peer_id, std::move(*packet),
                write == Write::kLater || (t_in_round != nullptr && t_in_round == gate_.get()));
}

void Endpoint::WriteQueued() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (engine_) engine_->WriteQueued();
}

std::vector<std::string> Endpoint::Ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_ ? engine_->Ids() : std::vector<std::string>{};
}

std::size_t Endpoint::WaitingBytes(const std::string& peer_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_ ? engine_->WaitingBytes(peer_id) : 0;
}

}  // namespace orbion_platform::cirraipc::internal
