#pragma once

// One fuzz input through the reader: the first byte picks the struct type,
// the rest is read as that struct's bytes. Whatever reads must encode again
// and read back to the same bytes. Shared by the fuzzer and by the test that
// replays the kept inputs.

#include <cstddef>
#include <cstdint>

namespace kravik {

// Returns false when a decoded struct does not survive a second round.
bool QuorFuzzOne(const uint8_t* data, size_t size);

}  // namespace kravik
