#pragma once

// What the messages a link handed to its host may take, and the batch of
// one round of reading. Each message is charged what its body may take
// once decoded (and never less than its length and a message's fixed
// cost) as it is decoded; the charge goes back once every copy of the hold
// that travels with it is gone. The messages of a round share holds a
// group at a time, a group taking up to kHoldGroupBytes, a message that
// takes more its own: a host that keeps one message keeps no more than its
// group's charge (a start kept with the hold of its whole round held the
// link's reading until it ran), and the link makes a hold for many small
// messages, not one each. A message is decoded only when its charge
// fits beside what is out, or nothing is: what the host holds stays within
// about 32 MiB (or one message).
//
// Threads: the engine charges and asks on its I/O thread; holds end on
// whatever thread lets the messages go (the host's), and may outlive the
// engine. Lock-free but for the wake-up.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "plist_value.h"

namespace orbion_platform::cirraipc::internal {

// Travels with messages to wherever their handler hands them: what they
// took of the hand-off is given back once every copy is gone.
using MessageHold = std::shared_ptr<const void>;

// One packet's message: its command, its payload (none when the body
// carried none that decodes), its body's length on the wire, and the hold
// of what it was charged.
struct Message {
  std::uint32_t cmd = 0;
  std::optional<plist::Value> payload;
  std::size_t body_bytes = 0;
  MessageHold hold;
};

// What the hand-off charges a message: what its body may take once
// decoded, and never less than the body and a message's fixed cost (what
// it takes on its way to the host, payload or not).
constexpr std::size_t kMessageOverheadBytes = 512;
std::size_t MessageCharge(std::size_t body_bytes, bool with_payload);

// What the messages out with the host may take at most once decoded; a
// larger message goes out alone.
constexpr std::size_t kMaxOutBytes = 32u << 20;
// What the messages sharing one hold take at most together.
constexpr std::size_t kHoldGroupBytes = 256u << 10;

class HandOff {
 public:
  // The engine's wake-up for when something is let go (-1: none, the
  // engine is gone).
  void SetWake(int fd);
  // True when a message that may take `bytes` can be decoded now: nothing
  // is out, or it fits beside what is. Otherwise the engine is woken once
  // something is let go.
  bool Admits(std::size_t bytes);
  // A message decoded now that may take `bytes`: out from now on.
  void Charge(std::size_t bytes) { out_.fetch_add(bytes); }
  // The hold of messages charged `bytes` in all, handed over now.
  static MessageHold Hold(const std::shared_ptr<HandOff>& self, std::size_t bytes);
  // Messages charged `bytes` that never went out.
  void Unused(std::size_t bytes) { Returned(bytes); }

 private:
  struct Lent;
  static bool Fits(std::size_t out, std::size_t bytes) { return out == 0 || out + bytes <= kMaxOutBytes; }
  void Returned(std::size_t bytes);

  std::atomic<std::size_t> out_{0};
  std::atomic<bool> waiting_{false};  // the engine waits for room
  std::mutex wake_mutex_;
  int wake_fd_ = -1;
};

// The messages of a round of reading, charged to the hand-off as each is
// decoded; what was charged and never handed over is given back.
class MessageBatch {
 public:
  explicit MessageBatch(std::shared_ptr<HandOff> hand_off) : hand_off_(std::move(hand_off)) {}
  ~MessageBatch();
  MessageBatch(const MessageBatch&) = delete;
  MessageBatch& operator=(const MessageBatch&) = delete;

  void Add(Message message, std::size_t charge);
  bool Empty() const { return messages_.empty(); }
  // The messages, each with the hold of its group.
  std::vector<Message> Take();

 private:
  std::shared_ptr<HandOff> hand_off_;
  std::vector<Message> messages_;
  std::vector<std::size_t> charges_;  // of each message
  std::size_t charged_ = 0;
};

}  // namespace orbion_platform::cirraipc::internal
