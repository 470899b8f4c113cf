#pragma once

// The packets of messages that differ only in the bytes of their one data
// value, as a relay sends one after another (channel data for the game
// program: the archive of each took about 16 µs, more than the rest of its
// relay). Once a shape (the command and the payload, its data value taken
// by its length only) comes twice in a row, its packet is kept with the
// place of the data bytes; a message of that shape is then that packet with
// its own bytes put in place. The packet is the one the encoder makes for
// the message, byte for byte: the encoder lays out an archive by its values
// and their kinds, never by the bytes of its one data value (checked when
// the shape is learned). Any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "plist_value.h"

namespace orbion_platform::cirraipc::internal {

class PacketMemo {
 public:
  // Payloads whose data value is longer are encoded each time: their
  // bytes cost more than their archive.
  static constexpr std::size_t kMaxDataBytes = 4096;

  // The packet of `payload` for `cmd` within `max_body`; nullopt (reason in
  // *error) as EncodePacket.
  std::optional<std::string> Packet(const plist::Value& payload, std::uint32_t cmd, std::uint32_t max_body,
                                    std::string* error);

 private:
  struct Shape {
    std::uint32_t cmd = 0;
    plist::Value payload;  // its data value zeroed
  };
  struct Template {
    Shape shape;
    std::string packet;  // with zeroed data bytes
    std::size_t data_at = 0;
  };

  // Learns the shape's packet (under the lock); nothing when the encoder's
  // output for it turns out to depend on the bytes.
  void LearnLocked(const Shape& shape, const plist::Value::Data& data, const std::string& packet,
                   std::uint32_t max_body);

  std::mutex mutex_;
  std::optional<Shape> last_;  // the shape of the last message with one data value
  std::optional<Template> template_;
};

}  // namespace orbion_platform::cirraipc::internal
