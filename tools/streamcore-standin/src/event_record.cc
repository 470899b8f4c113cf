/*
 * Builds an event as a block of memory with its fields at fixed byte offsets. Numbers are copied
 * in, texts are constructed in place with their offsets noted for later destruction, and the byte
 * string field points into storage held beside the block. Reset undoes all of this, so that one
 * record can carry event after event.
 */
#include "event_record.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vireo_gs.h"

namespace streamcore_standin {

// kMaxSize is a plain number in the header; this stops the build when one of these layouts
// outgrows it.
static_assert(vireo::gs::layout::kLaunchSize <= EventRecord::kMaxSize &&
              vireo::gs::layout::kJwtSize <= EventRecord::kMaxSize &&
              vireo::gs::layout::kCmdRecordSize <= EventRecord::kMaxSize);

EventRecord::EventRecord(int32_t event_id, std::size_t size) : event_id_(event_id), size_(size) {
  if (size > kMaxSize) std::abort();
  PutInt32(vireo::gs::layout::kEventId, event_id);
}

EventRecord::~EventRecord() { DestroyTexts(); }

void EventRecord::DestroyTexts() {
  // The texts were made by placement new inside words_, so nothing else runs their destructors.
  // The count goes back to 0 afterwards, which keeps a second call from destroying them twice.
  for (std::size_t i = 0; i < text_count_; ++i) {
    std::launder(reinterpret_cast<vireo::VText*>(At(texts_[i], sizeof(vireo::VText))))->~VText();
  }
  text_count_ = 0;
}

void EventRecord::Reset(int32_t event_id, std::size_t size) {
  // Has to come before the block is zeroed, or the destructors would run on wiped objects.
  DestroyTexts();
  if (size > kMaxSize) std::abort();
  words_.fill(0);
  // Small messages' storage serves again; a larger one's is given back.
  constexpr std::size_t kKeptBytes = 1024;
  // clear() keeps the capacity, so only the swap with a temporary gives storage back: a capacity
  // of 1024 stays, a larger one goes.
  if (bytes_.capacity() > kKeptBytes) std::string().swap(bytes_);
  bytes_.clear();
  event_id_ = event_id;
  size_ = size;
  PutInt32(vireo::gs::layout::kEventId, event_id);
}

unsigned char* EventRecord::At(std::size_t offset, std::size_t width) {
  // Layouts are fixed at compile time: a field outside its record is a
  // programming error of the stand-in, never a peer's doing.
  if (offset + width > size_) std::abort();
  return reinterpret_cast<unsigned char*>(words_.data()) + offset;
}

void EventRecord::PutInt32(std::size_t offset, int32_t value) { std::memcpy(At(offset, 4), &value, 4); }

void EventRecord::PutUint32(std::size_t offset, uint32_t value) { std::memcpy(At(offset, 4), &value, 4); }

void EventRecord::PutUint64(std::size_t offset, uint64_t value) { std::memcpy(At(offset, 8), &value, 8); }

void EventRecord::PutText(std::size_t offset, const std::string& text) {
  // words_ is 8-byte aligned, so a text at offset 16 is aligned too, while one at 12 ends the
  // program.
  if (offset % 8 != 0) std::abort();
  if (text_count_ == kMaxTexts) std::abort();
  // The length passed includes the terminating zero: "abc" goes in as 4 bytes.
  new (At(offset, sizeof(vireo::VText))) vireo::VText(text.c_str(), text.size() + 1);
  texts_[text_count_++] = offset;
}

void EventRecord::TakeBytes(std::size_t offset, std::string* bytes) {
  bytes_.swap(*bytes);
  bytes->clear();
  PointAtBytes(offset);
}

// The field is a snapshot of pointer, size and capacity, so it must be written after bytes_ has
// its final content, as TakeBytes does after its swap.
void EventRecord::PointAtBytes(std::size_t offset) {
  vireo::VBytes field{bytes_.data(), bytes_.size(), bytes_.capacity()};
  std::memcpy(At(offset, sizeof(field)), &field, sizeof(field));
}

}  // namespace streamcore_standin
