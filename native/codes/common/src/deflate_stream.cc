#include "deflate_stream.h"

namespace base::log_crypt {
namespace {
// Output is gathered in small pieces: a log line compresses to a few dozen
// bytes, and a sync flush needs only a handful more.
constexpr size_t kPiece = 128;
}  // namespace

DeflateStream::~DeflateStream() { End(); }

void DeflateStream::End() {
  if (running_) {
    deflateEnd(&stream_);
    running_ = false;
  }
}

bool DeflateStream::Restart() {
  End();
  stream_ = z_stream{};
  running_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK;
  return running_;
}

long DeflateStream::Compress(std::string_view input, std::string* out) {
  if (!running_) return -1;
  const size_t start = out->size();
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream_.avail_in = static_cast<uInt>(input.size());
  do {
    const size_t used = out->size();
    out->resize(used + kPiece);
    stream_.next_out = reinterpret_cast<Bytef*>(out->data() + used);
    stream_.avail_out = kPiece;
    int rc = deflate(&stream_, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      out->resize(start);
      return -1;
    }
    out->resize(used + kPiece - stream_.avail_out);
  } while (stream_.avail_out == 0);
  return static_cast<long>(out->size() - start);
}

}  // namespace base::log_crypt
