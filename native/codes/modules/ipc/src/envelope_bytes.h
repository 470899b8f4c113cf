#pragma once

// An envelope serialized into a buffer of exactly its size, as the socket
// takes it.

#include <cstddef>
#include <memory>

#include "frame_reader.h"

namespace orbion_mac::modules {

// False when the envelope is too large for one frame or does not serialize.
template <class Message>
bool SerializeEnvelope(const Message& message, std::unique_ptr<char[]>* bytes, int* size) {
  std::size_t length = message.ByteSizeLong();
  if (length > static_cast<std::size_t>(kMaxFrameLength)) return false;
  auto buffer = std::make_unique<char[]>(length);  // zero-filled
  if (!message.SerializeToArray(buffer.get(), static_cast<int>(length))) return false;
  *bytes = std::move(buffer);
  *size = static_cast<int>(length);
  return true;
}

}  // namespace orbion_mac::modules
