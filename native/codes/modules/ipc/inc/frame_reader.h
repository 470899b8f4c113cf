#pragma once

// The frame format of the client's local sockets, shared with the UI process
// and the plug-in side: a 4-byte big-endian signed length L, then L payload
// bytes (one serialized envelope), frame after frame with nothing between.
//
// Pure code: no sockets, no threads. FrameReader turns the bytes of a stream,
// however the reads cut them, back into whole payloads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orbion_mac::modules {

constexpr std::size_t kFrameHeaderSize = 4;
// The largest payload either side accepts. The envelopes are a few kilobytes
// at most; the bound keeps a peer from making the receiver allocate up to
// 2 GiB on the strength of one header.
constexpr int32_t kMaxFrameLength = 16 * 1024 * 1024;

// True for the payload lengths a frame may carry: 1 to kMaxFrameLength.
bool IsValidFrameLength(int64_t length);

// The length field of a header, read as a big-endian signed 32-bit value.
int32_t DecodeFrameLength(const unsigned char* header);

// Header and payload in one buffer, so that a frame normally leaves in one
// send call. The length must be valid.
std::vector<char> EncodeFrame(const char* payload, int32_t length);

class FrameReader {
 public:
  enum class Result {
    kFrame,      // a whole payload was taken
    kNeedMore,   // no whole frame buffered yet
    kBadLength,  // the next header announces an invalid length: end the connection
  };

  // Adds bytes as they came from the stream.
  void Append(const char* data, std::size_t size);
  // Takes the next whole payload into `payload` (replacing its content).
  // kBadLength stays the answer once given.
  Result Next(std::vector<char>* payload);

  // The refused length after kBadLength.
  int32_t bad_length() const { return bad_length_; }
  // Bytes received but not yet handed out.
  std::size_t buffered() const { return buffer_.size() - read_pos_; }

 private:
  std::string buffer_;
  std::size_t read_pos_ = 0;
  bool bad_ = false;
  int32_t bad_length_ = 0;
};

}  // namespace orbion_mac::modules
