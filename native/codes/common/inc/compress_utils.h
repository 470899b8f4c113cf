#pragma once

// Whole-buffer compression on zlib. The output size travels through a
// pointer: its capacity on entry, the bytes written on success.
//
// Results: 0 on success; -1 for refused input or any zlib error; for the
// compressors a positive count of input bytes not taken when the output
// filled up before all input was read. The decompressors stop without error
// at the end of the stream, of the input or of the output space. Nothing is
// logged.

#include <cstdint>

namespace common {

// zlib stream (RFC 1950).
int zcompress(const unsigned char* data, uint64_t ndata, unsigned char* zdata, uint64_t* nzdata);
// Raw DEFLATE (RFC 1951): no header, no trailer, despite the name.
int gzcompress(const unsigned char* data, uint64_t ndata, unsigned char* zdata, uint64_t* nzdata);
// zlib stream.
int zdecompress(const unsigned char* zdata, uint64_t nzdata, unsigned char* data, uint64_t* ndata);
// gzip member or zlib stream, told apart by the header.
int httpgzdecompress(const unsigned char* zdata, uint64_t nzdata, unsigned char* data, uint64_t* ndata);
// Raw DEFLATE, the output of gzcompress.
int gzdecompress(const unsigned char* zdata, uint64_t nzdata, unsigned char* data, uint64_t* ndata);

}  // namespace common
