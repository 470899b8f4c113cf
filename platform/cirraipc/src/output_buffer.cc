#include "output_buffer.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// Small sent prefixes stay until they are worth a move.
constexpr std::size_t kCompactAtLeast = 64 * 1024;

}  // namespace

void OutputBuffer::Consumed(std::size_t n) {
  sent_ += n;
  if (sent_ == bytes_.size()) {
    bytes_.clear();
    sent_ = 0;
  } else if (sent_ >= kCompactAtLeast && sent_ >= bytes_.size() / 2) {
    bytes_.erase(0, sent_);
    sent_ = 0;
  }
}

}  // namespace orbion_platform::cirraipc::internal
