#pragma once

// The reporter's HTTP request: one POST, sent once, answered at most once.
// The transfer itself is the host's (KRVHttpTransport, handed in through
// setTransport); it runs on the reporter's transport thread, never on the
// store's file queue or the job queue, so a slow service holds up neither.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kravik/krv_error.h"
#include "kravik/quor_stream.h"

namespace kravik {

inline constexpr const char* kKRVTransportErrorDomain = "com.brinmoor.kravik.transport";

struct KRVHttpPost {
  std::string url;
  std::map<std::string, std::string> headers;
  KRVData body;
  int timeoutSeconds = 120;
};

struct KRVHttpResponse {
  int statusCode = 0;
  std::map<std::string, std::string> headerFields;  // names as sent
  int64_t expectedContentLength = -1;               // -1: none announced
  // True when the transfer ran over TLS with the peer verified.
  bool verifiedTls = false;

  // The header's value (name compared without case), or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

struct KRVHttpResult {
  std::optional<KRVData> body;
  std::optional<KRVHttpResponse> response;
  std::optional<KRVError> error;  // the transport error
};

class KRVHttpTransport {
 public:
  virtual ~KRVHttpTransport() = default;
  // Blocks until the transfer ends.
  virtual KRVHttpResult post(const KRVHttpPost& request) = 0;
};

class KRVHttpRequest : public std::enable_shared_from_this<KRVHttpRequest> {
 public:
  using Completion = std::function<void(const KRVHttpResult&)>;

  // The transport every request uses; none: each request fails at once.
  static void setTransport(std::shared_ptr<KRVHttpTransport> transport);
  static std::shared_ptr<KRVHttpTransport> transport();

  // An empty address is replaced by the service's default HTTPS address.
  static std::shared_ptr<KRVHttpRequest> make(std::string url, KRVData body,
                                              std::map<std::string, std::string> headers, Completion completion,
                                              int timeoutSeconds = 120);
  // Sends once; the completion runs on the transport thread.
  void start();
  bool isLoading() const;
  const KRVHttpPost& request() const { return request_; }

  // A form value: letters, digits and "-._* " kept, a space as "+", every
  // other byte as %XX (upper-case).
  static std::string stringByAddingPercentEncodingForFormData(const std::string& text);

 private:
  KRVHttpRequest() = default;
  KRVHttpPost request_;
  mutable std::mutex mutex_;
  Completion completion_;
  bool loading_ = false;
};

}  // namespace kravik
