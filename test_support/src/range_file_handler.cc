/*
 * Builds the replies of a file server for HTTP tests, along with redirect chains and repeatable
 * content. FileReply first lets If-Range decide whether the Range header counts, then has
 * ParseByteRange read it, and answers 206 with the part, 416 when no byte matches, or 200 with the
 * whole content. A range that cannot be parsed is no error and gets the whole content.
 */
#include "test_support/range_file_handler.h"

#include <cstdlib>
#include <random>

namespace test_support {

// Takes a single range; both ends of the result are inclusive. An empty result has two meanings:
// with *unsatisfiable false the header is to be ignored, with true it is well formed but selects
// no byte. For a size of 1000, "bytes=200-" gives 200 to 999 and "bytes=-300" gives 700 to 999.
std::optional<ByteRange> ParseByteRange(const std::string& value, size_t size, bool* unsatisfiable) {
  *unsatisfiable = false;
  const std::string prefix = "bytes=";
  if (value.rfind(prefix, 0) != 0) return std::nullopt;
  std::string ranges = value.substr(prefix.size());
  if (ranges.find(',') != std::string::npos) return std::nullopt;
  size_t dash = ranges.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string first_text = ranges.substr(0, dash);
  std::string last_text = ranges.substr(dash + 1);
  auto number = [](const std::string& t, size_t* out) {
    // strtoull alone would also take signs, leading spaces and trailing text.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::strtoull(t.c_str(), nullptr, 10);
    return true;
  };
  ByteRange r;
  if (first_text.empty()) {
    size_t suffix = 0;
    if (!number(last_text, &suffix)) return std::nullopt;
    if (suffix == 0 || size == 0) {
      *unsatisfiable = true;
      return std::nullopt;
    }
    // A suffix longer than the content means all of it; the subtraction would wrap around.
    r.first = suffix >= size ? 0 : size - suffix;
    r.last = size - 1;
    return r;
  }
  if (!number(first_text, &r.first)) return std::nullopt;
  if (last_text.empty()) {
    // For empty content size - 1 would wrap around; the 0 is never returned, as the check on first
    // below then fails.
    r.last = size == 0 ? 0 : size - 1;
  } else if (!number(last_text, &r.last) || r.last < r.first) {
    return std::nullopt;
  }
  if (r.first >= size) {
    *unsatisfiable = true;
    return std::nullopt;
  }
  // First is known to be inside by now, so the cut range keeps at least one byte: 900-2000 of 1000
  // becomes 900-999.
  if (r.last >= size) r.last = size - 1;
  return r;
}

namespace {

// Whether the request's If-Range (if any) names the served version.
bool IfRangeHolds(const HttpRequestRecord& request, const FileServing& serving) {
  if (!request.HasHeader("If-Range") || !serving.honour_if_range) return true;
  const std::string named = request.Header("If-Range");
  // Empty versions are passed over, or an empty If-Range would match content that has no version.
  return (!serving.etag.empty() && named == serving.etag) ||
         (!serving.last_modified.empty() && named == serving.last_modified);
}

HttpReply WithVersion(HttpReply reply, const FileServing& serving) {
  if (!serving.etag.empty()) reply.With("ETag", serving.etag);
  if (!serving.last_modified.empty()) reply.With("Last-Modified", serving.last_modified);
  return reply;
}

}  // namespace

HttpReply FileReply(const std::string& content, const HttpRequestRecord& request, const FileServing& serving) {
  const std::string range_value = request.Header("Range");
  if (serving.honour_range && !range_value.empty() && IfRangeHolds(request, serving)) {
    bool unsatisfiable = false;
    std::optional<ByteRange> range = ParseByteRange(range_value, content.size(), &unsatisfiable);
    if (unsatisfiable) {
      HttpReply r = HttpReply::Status(416);
      r.With("Content-Range", "bytes */" + std::to_string(content.size()));
      return WithVersion(r, serving);
    }
    if (range) {
      // The + 1 is for the inclusive end: 200 to 299 is 100 bytes.
      HttpReply r = HttpReply::Status(206, content.substr(range->first, range->last - range->first + 1));
      r.With("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                  std::to_string(content.size()));
      r.With("Accept-Ranges", "bytes");
      return WithVersion(r, serving);
    }
  }
  HttpReply r = HttpReply::Ok(content, "application/octet-stream");
  if (serving.honour_range) r.With("Accept-Ranges", "bytes");
  return WithVersion(r, serving);
}

HttpReply FileReply(const std::string& content, const HttpRequestRecord& request, bool honour_range) {
  FileServing serving;
  serving.honour_range = honour_range;
  return FileReply(content, request, serving);
}

HttpHandler ServeFile(std::shared_ptr<const std::string> content, bool honour_range) {
  // The handler holds a share of the content, which therefore lives as long as the handler does.
  return [content, honour_range](const HttpRequestRecord& request) {
    return FileReply(*content, request, honour_range);
  };
}

void SetRedirectChain(HttpTestServer& server, const std::vector<std::string>& paths, int status) {
  // Written as i + 1 < size because size() - 1 would wrap around for an empty list. With /a, /b
  // and /c, /a leads to /b and /b to /c; the last path gets no reply here.
  for (size_t i = 0; i + 1 < paths.size(); ++i) {
    server.SetReply(paths[i], HttpReply::Redirect(status, server.Url(paths[i + 1])));
  }
}

std::string PatternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 gen(seed);
  size_t i = 0;
  // The standard fixes mt19937's output for a seed, and the shifts store the low byte first on any
  // machine, so size and seed alone determine the bytes.
  for (; i + 4 <= size; i += 4) {
    uint32_t v = gen();
    bytes[i] = static_cast<char>(v);
    bytes[i + 1] = static_cast<char>(v >> 8);
    bytes[i + 2] = static_cast<char>(v >> 16);
    bytes[i + 3] = static_cast<char>(v >> 24);
  }
  // Each leftover byte takes a draw of its own, so 6 bytes use three draws and need not be a
  // prefix of the 8 made from the same seed.
  for (; i < size; ++i) bytes[i] = static_cast<char>(gen());
  return bytes;
}

}  // namespace test_support
