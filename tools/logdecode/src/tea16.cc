#include "log_decoder.h"

namespace logdecode {

void TeaDecrypt(uint32_t* v, const uint32_t* k) {
  constexpr uint32_t kDelta = 0x9E3779B9;
  constexpr int kCycles = 16;
  uint32_t y = v[0];
  uint32_t z = v[1];
  uint32_t sum = kDelta * kCycles;
  for (int i = 0; i < kCycles; ++i) {
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kDelta;
  }
  v[0] = y;
  v[1] = z;
}

}  // namespace logdecode
