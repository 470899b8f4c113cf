#pragma once

// Download-server behaviour on top of HttpTestServer's handlers: one file's
// bytes served with Range support (206 with Content-Range, 416 beyond the
// end), or by a server that ignores Range; redirect chains. Failing and
// stalling hosts are HttpReply::Status, HoldOpen and StallMidBody; a
// handler may change the reply ServeFile makes (cut its body, delay it).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/http_test_server.h"

namespace test_support {

// One satisfiable byte range of a file, both ends included.
struct ByteRange {
  size_t first = 0;
  size_t last = 0;
};

// What a Range header value asks of a file of `size` bytes: no value (or a
// form this server does not serve, such as several ranges) gives nullopt
// with *unsatisfiable false; a range that starts at or beyond the end gives
// nullopt with *unsatisfiable true.
std::optional<ByteRange> ParseByteRange(const std::string& value, size_t size, bool* unsatisfiable);

// How a download server serves its file.
struct FileServing {
  bool honour_range = true;  // false: Range is ignored (always 200)
  // The file's version, sent with every answer when not empty. A Range with
  // an If-Range naming another version gets the whole file (200), unless
  // honour_if_range is false.
  std::string etag;
  std::string last_modified;
  bool honour_if_range = true;
};

// The reply of a download server holding `content` to `request`: 206 with
// Content-Range for a satisfiable range, 416 with "bytes */size" for one
// beyond the end, else 200 with every byte.
HttpReply FileReply(const std::string& content, const HttpRequestRecord& request, const FileServing& serving);
HttpReply FileReply(const std::string& content, const HttpRequestRecord& request, bool honour_range = true);

// A handler serving `content` as FileReply does.
HttpHandler ServeFile(std::shared_ptr<const std::string> content, bool honour_range = true);

// Each path but the last answers with a redirect (status, e.g. 302) to the
// next one, as an absolute URL on the same server.
void SetRedirectChain(HttpTestServer& server, const std::vector<std::string>& paths, int status = 302);

// `size` bytes of a fixed pseudo-random pattern (the same for a seed).
std::string PatternBytes(size_t size, unsigned seed = 1);

}  // namespace test_support
