#include "held_notices.h"

#include <cstdint>
#include <cstring>

namespace streamcore_standin {
namespace {

// A packed block's size: a few hundred small notices a block, and only a
// few blocks for what a pump takes.
constexpr std::size_t kBlockBytes = 256 << 10;

}  // namespace

void HeldNotices::Push(std::string bytes) {
  ++count_;
  bytes_ += bytes.size() + kOverhead;
  if (bytes.size() > kPackedMost) {
    blocks_.push_back(Block{std::move(bytes), 0, true});
    return;
  }
  const std::size_t need = sizeof(std::uint32_t) + bytes.size();
  if (blocks_.empty() || blocks_.back().whole || blocks_.back().bytes.size() + need > kBlockBytes) {
    Block block;
    block.bytes.swap(spare_);
    block.bytes.clear();
    block.bytes.reserve(kBlockBytes);
    blocks_.push_back(std::move(block));
  }
  std::string& to = blocks_.back().bytes;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  to.append(reinterpret_cast<const char*>(&length), sizeof length);
  to.append(bytes);
}

bool HeldNotices::Pop(std::string* bytes) {
  if (blocks_.empty()) return false;
  Block& front = blocks_.front();
  if (front.whole) {
    bytes->swap(front.bytes);
    // A storage the caller gave (a small record's) is not kept.
    blocks_.pop_front();
  } else {
    std::uint32_t length = 0;
    std::memcpy(&length, front.bytes.data() + front.read, sizeof length);
    front.read += sizeof length;
    bytes->assign(front.bytes, front.read, length);
    front.read += length;
    if (front.read == front.bytes.size()) {
      if (spare_.capacity() < front.bytes.capacity()) spare_.swap(front.bytes);
      blocks_.pop_front();
    }
  }
  --count_;
  bytes_ -= bytes->size() + kOverhead;
  return true;
}

void HeldNotices::Clear() {
  blocks_.clear();
  count_ = 0;
  bytes_ = 0;
}

}  // namespace streamcore_standin
