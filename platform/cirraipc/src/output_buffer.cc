#include "output_buffer.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// Small sent prefixes stay until they are worth a move.
constexpr std::size_t kCompactAtLeast = 64 * 1024;
// Storage a queue keeps for the next messages once it has drained; what a
// burst grew it to beyond this is given back (up to 64 MiB may wait for a
// slow peer, and that storage would otherwise stay for the connection's
// life).
constexpr std::size_t kSteadyCapacity = 256 * 1024;

}  // namespace

void OutputBuffer::Consumed(std::size_t n) {
  sent_ += n;
  if (sent_ == bytes_.size()) {
    sent_ = 0;
    if (bytes_.capacity() > kSteadyCapacity) {
      std::string().swap(bytes_);
    } else {
      bytes_.clear();
    }
  } else if (sent_ >= kCompactAtLeast && sent_ >= bytes_.size() / 2) {
    bytes_.erase(0, sent_);
    sent_ = 0;
    // A peer that keeps a little waiting never lets the queue run dry: the
    // burst's storage goes once what waits is back to a steady size (in one
    // step: storage given back piece by piece stays with the allocator).
    if (bytes_.capacity() > kSteadyCapacity && bytes_.size() <= kSteadyCapacity / 4) bytes_.shrink_to_fit();
  }
}

}  // namespace orbion_platform::cirraipc::internal
