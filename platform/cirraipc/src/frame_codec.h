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

// The 4-byte keep-alive packet.
std::string KeepAlivePacket();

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
  // Why the payload is missing or the body was dropped (for the log).
  std::string problem;
};

// Cuts a byte stream into packets. Bytes may arrive in any pieces. After an
// oversize length nothing more is read.
class FrameReader {
 public:
  explicit FrameReader(std::uint32_t max_body) : max_body_(max_body) {}

  std::vector<FrameEvent> Feed(std::string_view bytes);
  // Bytes of storage the reader holds for packets still coming.
  std::size_t CapacityBytes() const { return pending_.capacity(); }

 private:
  std::uint32_t max_body_;
  std::string pending_;
  bool broken_ = false;
};

}  // namespace orbion_platform::cirraipc::internal
