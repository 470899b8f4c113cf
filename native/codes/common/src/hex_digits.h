#pragma once

// The one digit rule behind every hex text of the runtime.

#include <cstddef>
#include <string>

namespace common::hex {

inline char UpperDigit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }
inline char LowerDigit(unsigned value) { return "0123456789abcdef"[value & 0x0F]; }

// Two digits per byte, high nibble first.
inline std::string Encode(const unsigned char* data, size_t length, bool upper) {
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(upper ? UpperDigit(data[i] >> 4) : LowerDigit(data[i] >> 4));
    out.push_back(upper ? UpperDigit(data[i]) : LowerDigit(data[i]));
  }
  return out;
}

}  // namespace common::hex
