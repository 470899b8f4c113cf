#pragma once

// What may stand where a program keeps a file, made by the tests of the
// programs that keep it: a FIFO (an open for reading waits on it), a link
// to /dev/zero (a read never ends), a file past its reader's bound.

#include <cstddef>
#include <string>

namespace test_support {

enum class KeptFileShape { kFifo, kDeviceLink, kOversized };

// Makes `shape` at `path` in place of a file there, its missing folders
// first (0700). An oversized
// file is an XML property list that reads, a dictionary one byte past
// `bound` long.
void MakeKeptFileShape(KeptFileShape shape, const std::string& path, std::size_t bound);

// The lines of `text` that hold `part`.
std::size_t CountLinesHolding(const std::string& text, const std::string& part);

}  // namespace test_support
