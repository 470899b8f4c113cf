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
    // A peer that keeps some waiting never lets the queue run dry: a
    // burst's storage goes once what waits is well under it (a quarter),
    // and twice what waits is kept, so that what comes next does not at
    // once grow it again. In one step: storage given back piece by piece
    // stays with the allocator. Each step copies no more than the
    // compaction before it, so the cost stays linear in the bytes sent.
    if (bytes_.capacity() > kSteadyCapacity && bytes_.size() < bytes_.capacity() / 4) {
      std::string kept;
      kept.reserve(2 * bytes_.size());
      kept.append(bytes_);
      bytes_.swap(kept);
    }
  }
}

}  // namespace orbion_platform::cirraipc::internal
