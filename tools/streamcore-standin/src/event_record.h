#pragma once

// One event record of the stand-in, laid out at the byte offsets of
// vireo_gs.h: a zeroed block that owns the texts and bytes placed in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streamcore_standin {

class EventRecord {
 public:
  EventRecord(int32_t event_id, std::size_t size);
  ~EventRecord();
  EventRecord(const EventRecord&) = delete;
  EventRecord& operator=(const EventRecord&) = delete;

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
  // The channel record's byte string, pointing into bytes the record owns.
  void PutBytes(std::size_t offset, std::string bytes);

 private:
  unsigned char* At(std::size_t offset, std::size_t width);

  int32_t event_id_;
  std::size_t size_;
  std::vector<uint64_t> words_;  // 8-byte aligned storage
  std::vector<std::size_t> texts_;
  std::string bytes_;
};

}  // namespace streamcore_standin
