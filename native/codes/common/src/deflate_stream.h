#pragma once

// Owner of one zlib deflate stream that is never finished: every piece of
// input ends with a sync flush, so its output ends on a byte boundary and a
// reader can inflate the stream up to any line.

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace base::log_crypt {

class DeflateStream {
 public:
  DeflateStream() = default;
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Ends a running stream and starts a new one at the default level and
  // window. False when zlib refuses; the stream is then not running.
  bool Restart();
  bool running() const { return running_; }

  // Compresses `input` with a sync flush and appends the output to `out`;
  // returns the number of bytes appended, or -1 on a stream error.
  long Compress(std::string_view input, std::string* out);

 private:
  void End();

  z_stream stream_{};
  bool running_ = false;
};

}  // namespace base::log_crypt
