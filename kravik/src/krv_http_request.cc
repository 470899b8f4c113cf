#include "kravik/krv_http_request.h"

#include <strings.h>

#include <cctype>

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_log_masking.h"
#include "kravik/krv_serial_queue.h"

namespace kravik {

namespace {

// Never destroyed, like the transport thread that reads them.
std::mutex& TransportMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Never destroyed, like the queue below: a transfer under way while the
// program exits still holds its transport.
std::shared_ptr<KRVHttpTransport>& TransportSlot() {
  static auto* slot = new std::shared_ptr<KRVHttpTransport>;
  return *slot;
}
// One transfer at a time, on a thread of the transport's own. Kept for the
// process: a transfer may still be under way while it exits.
KRVSerialQueue& TransportQueue() {
  static KRVSerialQueue* queue = new KRVSerialQueue("com.brinmoor.kravik.transportQueue");
  return *queue;
}

}  // namespace

std::optional<std::string> KRVHttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headerFields) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

void KRVHttpRequest::setTransport(std::shared_ptr<KRVHttpTransport> transport) {
  std::lock_guard<std::mutex> lock(TransportMutex());
  TransportSlot() = std::move(transport);
}

std::shared_ptr<KRVHttpTransport> KRVHttpRequest::transport() {
  std::lock_guard<std::mutex> lock(TransportMutex());
  return TransportSlot();
}

std::shared_ptr<KRVHttpRequest> KRVHttpRequest::make(std::string url, KRVData body,
                                                     std::map<std::string, std::string> headers,
                                                     Completion completion, int timeoutSeconds) {
  std::shared_ptr<KRVHttpRequest> r(new KRVHttpRequest());
  r->request_.url = url.empty() ? KRVConstants::defaultTLSRequestUrl() : std::move(url);
  if (KRVConstants::isDebugLogEnabled()) {
    KRVDebugPrint("[Kravik][Debug] Requesting with url " + KRVLoggableUrl(r->request_.url));
  }
  r->request_.body = std::move(body);
  for (const auto& [name, value] : headers) r->request_.headers[name] = stringByAddingPercentEncodingForFormData(value);
  std::string lower = r->request_.url.substr(0, 6);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "https:") r->request_.headers.insert_or_assign(std::string("tls"), std::string(1, '1'));
  r->request_.timeoutSeconds = timeoutSeconds;
  r->completion_ = std::move(completion);
  return r;
}

bool KRVHttpRequest::isLoading() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loading_;
}

void KRVHttpRequest::start() {
  KRVDebugPrint("[Kravik][Debug] start request!");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loading_ || !completion_) {
      KRVDebugPrint(std::string("[Kravik][Debug] isLoading = ") + (loading_ ? "YES" : "NO") +
                    ", completionBlock = " + (completion_ ? "YES" : "NO") + "!");
      return;
    }
    loading_ = true;
  }
  KRVDebugPrint("[Kravik][Debug] send UrlConnection request!");
  std::weak_ptr<KRVHttpRequest> weak = shared_from_this();
  KRVHttpPost post = request_;
  TransportQueue().async([weak, post] {
    std::shared_ptr<KRVHttpTransport> transport = KRVHttpRequest::transport();
    KRVHttpResult result;
    if (transport) {
      result = transport->post(post);
    } else {
      result.error = KRVError{kKRVTransportErrorDomain, -1, "no HTTP transport"};
    }
    KRVDebugPrint("[Kravik][Debug] sendAsynchronousRequest complete!");
    std::shared_ptr<KRVHttpRequest> self = weak.lock();
    if (!self) return;
    Completion completion;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->loading_) completion = std::move(self->completion_);
      self->completion_ = nullptr;
      self->loading_ = false;
    }
    if (completion) completion(result);
  });
}

std::string KRVHttpRequest::stringByAddingPercentEncodingForFormData(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace kravik
