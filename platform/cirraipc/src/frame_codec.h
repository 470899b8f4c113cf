#pragma once

// The link's packets: a 4-byte little-endian length, then that many bytes.
// Length 0 is a keep-alive; otherwise the body is a 4-byte little-endian
// command number followed by the keyed archive of the payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plist_value.h"

namespace orbion_platform::cirraipc::internal {

// The most a connection reads at once and feeds to its frame reader.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// The 4-byte keep-alive packet.
std::string KeepAlivePacket();

// The most memory the message of a body of `body_bytes` may take once
// decoded: its archive's budget, each value at its largest (128 bytes with
// its place in its container) and its text and data. 0 for a body too
// short for a command.
std::size_t DecodedBytesAtMost(std::size_t body_bytes);

// The whole packet of one message; nullopt (reason in *error) when the
// payload cannot be archived or the body would exceed the cap.
std::optional<std::string> EncodePacket(const plist::Value& payload, std::uint32_t cmd,
                                        std::uint32_t max_body, std::string* error);

struct FrameEvent {
  enum class Kind {
    kKeepAlive,
    kMessage,   // cmd set; payload nullopt when the archive did not decode
    kDropped,   // a body too short for a command: nothing to deliver
    kOversize,  // a length over the cap: the connection must close
  };
  Kind kind = Kind::kKeepAlive;
  std::uint32_t cmd = 0;
  std::optional<plist::Value> payload;
  // Why the payload is missing or the body was dropped, in short (the
  // decoder's reason); Describe() tells it whole, for a line of the log,
  // made only for the lines written (a refused packet made its text for
  // each).
  std::string problem;

  // `body_bytes`: the body's length.
  std::string Describe(std::size_t body_bytes) const;
};

// Cuts a byte stream into packets, one at a time: each packet is decoded
// only when it is asked for, and its bytes go once it is read, so what a
// peer sent costs at most one decoded packet at a time. A reader that is
// fed only when Next() has nothing holds at most one packet (the cap) and
// the piece that completed it, and its room grows with the bytes that came
// (twice them at most), whatever a header announces. After an oversize
// length nothing more is read.
class FrameReader {
 public:
  explicit FrameReader(std::uint32_t max_body) : max_body_(max_body) {}

  // Bytes as they came, in any pieces.
  void Feed(std::string_view bytes);
  // The first whole packet, decoded now; nullopt when none has come whole.
  std::optional<FrameEvent> Next();
  // True when Next() has a packet to give (or the oversize event).
  bool HasPacket() const;
  // The body length of the packet Next() gives, when it has one (a
  // keep-alive's is 0; an oversize length is none).
  std::optional<std::uint32_t> NextBodyBytes() const;
  // Bytes received and not yet given out by Next().
  std::size_t HeldBytes() const { return pending_.size() - read_; }
  // Bytes of storage the reader holds for packets still coming.
  std::size_t CapacityBytes() const { return pending_.capacity(); }

 private:
  // Drops what Next() gave out; keeps room for the packet begun, and gives
  // back the room of a larger one that was read.
  void Settle();

  std::uint32_t max_body_;
  std::string pending_;
  std::size_t read_ = 0;  // bytes at the front already given out
  bool broken_ = false;
};

}  // namespace orbion_platform::cirraipc::internal
