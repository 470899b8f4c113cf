#pragma once

// The heap's high-water mark, counted by this program's own malloc, free,
// calloc, realloc and aligned allocations (they pass on to the C library's):
// every allocation of the program is seen, libplist's included, which
// operator new alone would miss. For benchmarks only.

#include <cstddef>

namespace heap_peak {

// Bytes held now.
std::size_t Current();

// Starts a measurement: the mark is set to what is held now.
void Reset();

// The most held since the last Reset(), above what was held then.
std::size_t PeakSinceReset();

}  // namespace heap_peak
