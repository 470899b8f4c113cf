#pragma once

// One event record of the stand-in, laid out at the byte offsets of
// vireo_gs.h: a zeroed block that owns the texts and bytes placed in it.
// The block is the record's own, and a record may serve again (a flood of
// channel messages made two allocations for each).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace streamcore_standin {

class EventRecord {
 public:
  EventRecord(int32_t event_id, std::size_t size);
  ~EventRecord();
  // Empties the record for another event (the storage of its bytes kept).
  void Reset(int32_t event_id, std::size_t size);
  EventRecord(const EventRecord&) = delete;
  EventRecord& operator=(const EventRecord&) = delete;

  // The largest record of vireo_gs.h, and the texts one holds at most.
  static constexpr std::size_t kMaxSize = 232;
  static constexpr std::size_t kMaxTexts = 4;

  // `size` is at most kMaxSize.
  int32_t event_id() const { return event_id_; }
  const void* data() const { return words_.data(); }
  std::size_t size() const { return size_; }
  // The bytes of the channel record's byte string.
  std::size_t bytes_size() const { return bytes_.size(); }

  void PutInt32(std::size_t offset, int32_t value);
  void PutUint32(std::size_t offset, uint32_t value);
  void PutUint64(std::size_t offset, uint64_t value);
  // A library text of `text` (at an offset that is a multiple of 8).
  void PutText(std::size_t offset, const std::string& text);
  // The channel record's byte string, pointing into storage the record
  // owns: the bytes of *bytes, taken without a copy (*bytes gets the
  // record's former storage, emptied, to serve again).
  void TakeBytes(std::size_t offset, std::string* bytes);

 private:
  unsigned char* At(std::size_t offset, std::size_t width);
  void DestroyTexts();
  // The byte string field at `offset` points at bytes_.
  void PointAtBytes(std::size_t offset);

  int32_t event_id_;
  std::size_t size_;
  std::array<uint64_t, (kMaxSize + 7) / 8> words_{};  // 8-byte aligned storage
  std::array<std::size_t, kMaxTexts> texts_{};         // offsets of the texts placed
  std::size_t text_count_ = 0;
  std::string bytes_;
};

}  // namespace streamcore_standin
