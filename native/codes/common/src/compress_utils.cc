#include "compress_utils.h"

#include <zlib.h>

#include <limits>

namespace common {
namespace {

constexpr uint64_t kMaxChunk = std::numeric_limits<uInt>::max();

// Owns one initialised zlib stream; ends it on every path.
class DeflateStream {
 public:
  explicit DeflateStream(int window_bits) {
    ok_ = deflateInit2(&s_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateStream() {
    if (ok_) deflateEnd(&s_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  bool ok() const { return ok_; }
  z_stream* get() { return &s_; }
  // Ends the stream now and reports whether zlib accepted the end.
  bool End() {
    ok_ = false;
    return deflateEnd(&s_) == Z_OK;
  }

 private:
  z_stream s_{};
  bool ok_ = false;
};

class InflateStream {
 public:
  explicit InflateStream(int window_bits) { ok_ = inflateInit2(&s_, window_bits) == Z_OK; }
  ~InflateStream() {
    if (ok_) inflateEnd(&s_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  bool ok() const { return ok_; }
  z_stream* get() { return &s_; }
  bool End() {
    ok_ = false;
    return inflateEnd(&s_) == Z_OK;
  }

 private:
  z_stream s_{};
  bool ok_ = false;
};

int Compress(int window_bits, const unsigned char* data, uint64_t ndata, unsigned char* zdata, uint64_t* nzdata) {
  if (data == nullptr || ndata == 0 || zdata == nullptr || nzdata == nullptr) return -1;
  // zlib counts in 32 bits; the buffers handled here are small.
  if (ndata > kMaxChunk || *nzdata > kMaxChunk) return -1;
  DeflateStream stream(window_bits);
  if (!stream.ok()) return -1;
  z_stream* s = stream.get();
  s->next_in = const_cast<Bytef*>(data);
  s->avail_in = static_cast<uInt>(ndata);
  s->next_out = zdata;
  s->avail_out = static_cast<uInt>(*nzdata);
  while (s->avail_in != 0 && s->total_out < *nzdata) {
    if (deflate(s, Z_NO_FLUSH) != Z_OK) return -1;
  }
  if (s->avail_in != 0) return static_cast<int>(s->avail_in);
  for (;;) {
    int err = deflate(s, Z_FINISH);
    if (err == Z_STREAM_END) break;
    if (err != Z_OK) return -1;
  }
  uint64_t written = s->total_out;
  if (!stream.End()) return -1;
  *nzdata = written;
  return 0;
}

int Decompress(int window_bits, const unsigned char* zdata, uint64_t nzdata, unsigned char* data, uint64_t* ndata) {
  if (zdata == nullptr || data == nullptr || ndata == nullptr) return -1;
  InflateStream stream(window_bits);
  if (!stream.ok()) return -1;
  z_stream* s = stream.get();
  s->next_in = const_cast<Bytef*>(zdata);
  s->next_out = data;
  // One byte in and one byte out per call: the blobs are small and this
  // never lets inflate run past the caller's counts. The last input bytes
  // may decode to more output than one call gives back, so once the input
  // is used up inflate is drained without input until it has no more.
  while (s->total_out < *ndata) {
    const bool input_left = s->total_in < nzdata;
    s->avail_in = input_left ? 1 : 0;
    s->avail_out = 1;
    int err = inflate(s, Z_NO_FLUSH);
    if (err == Z_STREAM_END) break;
    if (err == Z_BUF_ERROR && !input_left) break;
    if (err != Z_OK) return -1;
  }
  uint64_t produced = s->total_out;
  if (!stream.End()) return -1;
  *ndata = produced;
  return 0;
}

}  // namespace

int zcompress(const unsigned char* data, uint64_t ndata, unsigned char* zdata, uint64_t* nzdata) {
  return Compress(MAX_WBITS, data, ndata, zdata, nzdata);
}

int gzcompress(const unsigned char* data, uint64_t ndata, unsigned char* zdata, uint64_t* nzdata) {
  return Compress(-MAX_WBITS, data, ndata, zdata, nzdata);
}

int zdecompress(const unsigned char* zdata, uint64_t nzdata, unsigned char* data, uint64_t* ndata) {
  return Decompress(MAX_WBITS, zdata, nzdata, data, ndata);
}

int httpgzdecompress(const unsigned char* zdata, uint64_t nzdata, unsigned char* data, uint64_t* ndata) {
  return Decompress(MAX_WBITS + 32, zdata, nzdata, data, ndata);
}

int gzdecompress(const unsigned char* zdata, uint64_t nzdata, unsigned char* data, uint64_t* ndata) {
  return Decompress(-MAX_WBITS, zdata, nzdata, data, ndata);
}

}  // namespace common
