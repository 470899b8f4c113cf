#include "event_record.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vireo_gs.h"

namespace streamcore_standin {

EventRecord::EventRecord(int32_t event_id, std::size_t size)
    : event_id_(event_id), size_(size), words_((size + 7) / 8, 0) {
  PutInt32(vireo::gs::layout::kEventId, event_id);
}

EventRecord::~EventRecord() {
  for (std::size_t offset : texts_) {
    std::launder(reinterpret_cast<vireo::VText*>(At(offset, sizeof(vireo::VText))))->~VText();
  }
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
  if (offset % 8 != 0) std::abort();
  new (At(offset, sizeof(vireo::VText))) vireo::VText(text.c_str(), text.size() + 1);
  texts_.push_back(offset);
}

void EventRecord::PutBytes(std::size_t offset, std::string bytes) {
  bytes_ = std::move(bytes);
  vireo::VBytes field{bytes_.data(), bytes_.size(), bytes_.capacity()};
  std::memcpy(At(offset, sizeof(field)), &field, sizeof(field));
}

}  // namespace streamcore_standin
