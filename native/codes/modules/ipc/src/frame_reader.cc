/*
 * Cuts a byte stream into frames and builds frames for sending. Append takes whatever a read
 * returned, then Next is called until it stops returning kFrame. After a length out of range the
 * reader stays bad, because the start of the next frame can no longer be found.
 */
#include "frame_reader.h"

#include <cstring>

namespace orbion_mac::modules {

bool IsValidFrameLength(int64_t length) { return length >= 1 && length <= kMaxFrameLength; }

// Most significant byte first: 00 00 01 02 gives 258. A set top bit gives a negative length, which
// IsValidFrameLength refuses.
int32_t DecodeFrameLength(const unsigned char* header) {
  uint32_t value = (static_cast<uint32_t>(header[0]) << 24) | (static_cast<uint32_t>(header[1]) << 16) |
                   (static_cast<uint32_t>(header[2]) << 8) | static_cast<uint32_t>(header[3]);
  return static_cast<int32_t>(value);
}

// The length must have been checked before: a negative one would become a huge size here.
std::vector<char> EncodeFrame(const char* payload, int32_t length) {
  std::vector<char> frame(kFrameHeaderSize + static_cast<std::size_t>(length));
  uint32_t value = static_cast<uint32_t>(length);
  frame[0] = static_cast<char>((value >> 24) & 0xff);
  frame[1] = static_cast<char>((value >> 16) & 0xff);
  frame[2] = static_cast<char>((value >> 8) & 0xff);
  frame[3] = static_cast<char>(value & 0xff);
  std::memcpy(frame.data() + kFrameHeaderSize, payload, static_cast<std::size_t>(length));
  return frame;
}

void FrameReader::Append(const char* data, std::size_t size) {
  if (bad_ || size == 0) return;
  // Drop what was handed out before growing, so the buffer never holds more
  // than one unfinished frame and the latest read.
  if (read_pos_ > 0) {
    buffer_.erase(0, read_pos_);
    read_pos_ = 0;
  }
  buffer_.append(data, size);
}

FrameReader::Result FrameReader::Next(std::vector<char>* payload) {
  if (bad_) return Result::kBadLength;
  if (buffered() < kFrameHeaderSize) return Result::kNeedMore;
  const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data() + read_pos_);
  int32_t length = DecodeFrameLength(header);
  if (!IsValidFrameLength(length)) {
    bad_ = true;
    bad_length_ = length;
    buffer_.clear();
    read_pos_ = 0;
    return Result::kBadLength;
  }
  std::size_t frame_size = kFrameHeaderSize + static_cast<std::size_t>(length);
  // A length of 10 needs the header and 10 more bytes; until they are there nothing is consumed,
  // and the next call decodes the same header again.
  if (buffered() < frame_size) return Result::kNeedMore;
  const char* begin = buffer_.data() + read_pos_ + kFrameHeaderSize;
  payload->assign(begin, begin + length);
  read_pos_ += frame_size;
  if (read_pos_ == buffer_.size()) {
    buffer_.clear();
    read_pos_ = 0;
  }
  return Result::kFrame;
}

}  // namespace orbion_mac::modules
