#pragma once

// Blocking HTTP client: one GET, POST or file PUT per call, returning when
// the transfer has ended. Every call makes and releases its own transfer
// handle, so calls from several threads at once share nothing.
//
// Every transfer verifies the TLS peer and host name (against the request's
// CA file, else the deployment setting ORBION_CA_FILE, else the system's
// store), follows redirects only to http and https, and never carries the
// cookie to another host on a redirect.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kept_file.h"

namespace common {

// What a transfer keeps of a body at the most unless its request says less
// (HttpClientRequest::max_body_bytes).
inline constexpr size_t kHttpDefaultMaxBodyBytes = 16 << 20;

struct HttpClientRequest {
  enum Type : uint32_t { kGet = 1, kPost = 2 };

  uint32_t type = 0;                 // 1 GET, 2 POST; anything else is refused
  std::string url;                   // must not be empty
  std::string body;                  // POST body, binary-safe
  std::vector<std::string> headers;  // whole header lines ("Name: value"), sent in order
  uint32_t connect_timeout = 15;     // seconds
  uint32_t timeout = 30;             // seconds, whole transfer
  std::string cookie;                // Cookie header content ("a=1; b=2"); not sent when empty
  std::string reserved;              // read by no transfer
  std::string ca_file;               // CA bundle for this transfer; empty: the deployment setting
  // What the transfer keeps of a body at the most, redirects included: a
  // peer that sends more ends the transfer (curl code CURLE_WRITE_ERROR,
  // result false) instead of making the client hold it. Each caller sets
  // what its answers need.
  size_t max_body_bytes = kHttpDefaultMaxBodyBytes;
};

struct HttpClientResponse {
  int32_t response_code = -1;        // -1 until a transfer ran; 0 for HTTP 200, else the status (0: none)
  int32_t curl_code = 0;             // libcurl's result of the transfer
  std::string body;
  std::vector<std::string> headers;  // every response header line as received, CR LF included,
                                     // the lines of each response of a redirect chain in turn
};

class HttpClient {
 public:
  HttpClient();

  // True when the transfer completed, whatever the HTTP status. False for a
  // null response or a refused request (response untouched), or when the
  // transfer failed (response filled as far as it got).
  bool PerformHttpRequest(const HttpClientRequest& request, HttpClientResponse* response);
  // PUT of the file's bytes to request.url; the request's type and body are
  // not used. False without a transfer when the file cannot be opened or is
  // empty.
  bool PerformUploadFile(const std::string& path, const HttpClientRequest& request, HttpClientResponse* response);
  // The same from a file opened and checked before: its bytes read from
  // that descriptor, as many as `file.size` (the size checked), whatever
  // now stands at its name.
  bool PerformUploadFile(const orbion_platform::KeptFile& file, const HttpClientRequest& request,
                         HttpClientResponse* response);

 private:
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

// libcurl callbacks. The write and header callbacks append to a std::string
// and a std::vector<std::string>. Each returns 0 for a null pointer, which
// ends the transfer.
size_t WriteCallback(char* data, size_t size, size_t count, void* target);
size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* target);

}  // namespace common
