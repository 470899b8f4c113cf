#pragma once

// Bytes queued for a connection. What the socket took is dropped from the
// front once it is at least half of what is held, so a peer that reads
// steadily but never lets the queue run dry does not make it grow: the
// memory held stays within about twice what waits, at a cost linear in
// the bytes sent. The storage a burst grew it to is given back as the
// burst drains: all of it once nothing waits, and down to twice what waits
// once that is under a quarter of it.

#include <cstddef>
#include <string>
#include <string_view>

namespace orbion_platform::cirraipc::internal {

class OutputBuffer {
 public:
  void Append(std::string_view bytes) { bytes_.append(bytes); }
  // What still waits to be written.
  std::string_view Waiting() const { return std::string_view(bytes_).substr(sent_); }
  std::size_t WaitingBytes() const { return bytes_.size() - sent_; }
  bool Empty() const { return sent_ == bytes_.size(); }
  // The socket took the first `n` waiting bytes.
  void Consumed(std::size_t n);
  // Bytes held, sent ones not yet dropped included.
  std::size_t HeldBytes() const { return bytes_.size(); }
  // Bytes of storage taken, held or not.
  std::size_t CapacityBytes() const { return bytes_.capacity(); }

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
};

}  // namespace orbion_platform::cirraipc::internal
