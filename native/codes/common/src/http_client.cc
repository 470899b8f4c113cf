#include "http_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "curl_support.h"
#include "kept_file.h"
#include "log_utils.h"
#include "singleton.h"
#include "utils.h"

namespace common {
namespace {

// The bytes an upload sends: `length` bytes of the open file `fd` from its
// start, read by position (the descriptor's offset is not ours), never
// more than were checked, however the file grew since.
struct UploadSource {
  int fd = -1;
  uint64_t length = 0;
  uint64_t sent = 0;
};

size_t ReadUploadSource(char* buffer, size_t size, size_t count, void* source) {
  auto* upload = static_cast<UploadSource*>(source);
  const uint64_t room = std::min<uint64_t>(static_cast<uint64_t>(size) * count, upload->length - upload->sent);
  if (room == 0) return 0;
  for (;;) {
    const ssize_t n = pread(upload->fd, buffer, static_cast<size_t>(room), static_cast<off_t>(upload->sent));
    if (n < 0 && errno == EINTR) continue;
    // A file cut short after its check ends the transfer short of its length.
    if (n <= 0) return CURL_READFUNC_ABORT;
    upload->sent += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

// What one transfer collects; lives on the calling thread's stack.
struct TransferState {
  explicit TransferState(size_t max) : max_body_bytes(max) {}
  char error_buf[CURL_ERROR_SIZE] = {0};
  size_t max_body_bytes;
  std::string body;
  std::vector<std::string> headers;
  bool too_large = false;  // the body ran past its bound; the transfer was ended
  curl::SlistPtr header_list;
};

// The body collector: the public callback, behind the bound. (libcurl bounds
// the header lines itself.)
size_t CollectBody(char* data, size_t size, size_t count, void* state) {
  auto* s = static_cast<TransferState*>(state);
  if (size * count > s->max_body_bytes - s->body.size()) {
    s->too_large = true;
    return 0;
  }
  return WriteCallback(data, size, count, &s->body);
}

// The request's header lines, after `first` when given, then the cookie.
// The cookie goes out as a header line rather than through libcurl's cookie
// option: libcurl keeps a custom Cookie header from other hosts on a
// redirect, while the cookie option would follow the redirect anywhere.
bool BuildHeaderList(const HttpClientRequest& request, const char* first, curl::SlistPtr* list) {
  if (first != nullptr && !curl::Append(list, first)) return false;
  for (const std::string& line : request.headers) {
    if (!curl::Append(list, line)) return false;
  }
  if (!request.cookie.empty() && !curl::Append(list, "Cookie: " + request.cookie)) return false;
  return true;
}

// The URL for a log line: a query may carry a signed authorization, so only
// its length is written.
std::string UrlForLog(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return url;
  return url.substr(0, q) + "?<" + std::to_string(url.size() - q - 1) + " bytes>";
}

void SetCollectors(CURL* h, TransferState* state) {
  curl_easy_setopt(h, CURLOPT_WRITEDATA, state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state->headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WriteHeaderCallback);
}

void SetCommon(CURL* h, const HttpClientRequest& request, TransferState* state) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl::FollowRedirectsFrom(h, request.url);
  curl::ApplySafety(h, request.ca_file);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->error_buf);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.timeout));
}

// Performs the transfer and fills the response; returns the HTTP status.
long PerformAndFill(CURL* h, const HttpClientRequest& request, TransferState* state, HttpClientResponse* response,
                    CURLcode* result) {
  *result = curl_easy_perform(h);
  if (state->too_large) {
    LOG_ERROR("[HttpClient::Pimpl]PerformAndFill, the body ran past {} bytes; transfer ended", state->max_body_bytes);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // libcurl's own text names only the scheme it refused.
  if (*result == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400) {
    const bool secure = curl::IsHttpsUrl(request.url);
    LOG_ERROR("[HttpClient::Pimpl]PerformAndFill, redirect (status {}) not followed: a request begun over {} goes on "
              "over {} only",
              status, secure ? "https" : "http", secure ? "https" : "http or https");
  }
  response->curl_code = static_cast<int32_t>(*result);
  response->response_code = static_cast<int32_t>(status);
  response->headers = std::move(state->headers);
  response->body = std::move(state->body);
  if (*result == CURLE_OK && status == 200) response->response_code = 0;
  return status;
}

}  // namespace

size_t WriteCallback(char* data, size_t size, size_t count, void* target) {
  if (data == nullptr || target == nullptr) return 0;
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* target) {
  if (data == nullptr || target == nullptr) return 0;
  // The line is exactly size * count bytes; libcurl does not terminate it.
  static_cast<std::vector<std::string>*>(target)->emplace_back(data, size * count);
  return size * count;
}


class HttpClient::Pimpl {
 public:
  bool IsHttpRequestValid(const HttpClientRequest& request) {
    if (request.type != HttpClientRequest::kGet && request.type != HttpClientRequest::kPost) {
      LOG_ERROR("[HttpClient::Pimpl]IsHttpRequestValid, request type is invalid");
      return false;
    }
    if (request.url.empty()) {
      LOG_ERROR("[HttpClient::Pimpl]IsHttpRequestValid, url is invalid");
      return false;
    }
    return true;
  }

  bool PerformHttpRequest(const HttpClientRequest& request, HttpClientResponse* response) {
    if (!IsHttpRequestValid(request)) {
      LOG_ERROR("[HttpClient::Pimpl]PerformHttpRequest, request is invalid");
      return false;
    }
    return request.type == HttpClientRequest::kGet ? PerformGetRequest(request, response)
                                                   : PerformPostRequest(request, response);
  }

  bool PerformGetRequest(const HttpClientRequest& request, HttpClientResponse* response) {
    curl::EasyPtr handle = curl::NewEasy();
    if (!handle) {
      LOG_ERROR("[HttpClient::Pimpl]PerformGetRequest, init curl failed");
      return false;
    }
    CURL* h = handle.get();
    TransferState state(request.max_body_bytes);
    if (!BuildHeaderList(request, nullptr, &state.header_list)) {
      LOG_ERROR("[HttpClient::Pimpl]PerformGetRequest, cannot build the header list");
      return false;
    }
    if (state.header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, state.header_list.get());
    SetCommon(h, request, &state);
    SetCollectors(h, &state);

    CURLcode result;
    long status = PerformAndFill(h, request, &state, response, &result);
    LOG_ERROR("[HttpClient::Pimpl]PerformGetRequest, rsp_code = [{}]", status);
    if (result != CURLE_OK) {
      LOG_ERROR(
          "[HttpClient::Pimpl]PerformGetRequest, curl perform failed, error_code = [{}], error_string = [{}], "
          "error_buf = [{}]",
          status, curl_easy_strerror(result), state.error_buf);
      return false;
    }
    return true;
  }

  bool PerformPostRequest(const HttpClientRequest& request, HttpClientResponse* response) {
    LOG_TRACE("[HttpClient::Pimpl]PerformPostRequest, {}", UrlForLog(request.url));
    curl::EasyPtr handle = curl::NewEasy();
    if (!handle) {
      LOG_ERROR("[HttpClient::Pimpl]PerformPostRequest, init curl failed");
      return false;
    }
    CURL* h = handle.get();
    TransferState state(request.max_body_bytes);
    // An empty Expect header keeps libcurl from waiting for "100 Continue".
    if (!BuildHeaderList(request, "Expect:", &state.header_list)) {
      LOG_ERROR("[HttpClient::Pimpl]PerformPostRequest, cannot build the header list");
      return false;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, state.header_list.get());
    SetCommon(h, request, &state);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The request outlives the transfer, so its body needs no copy.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    SetCollectors(h, &state);

    CURLcode result;
    long status = PerformAndFill(h, request, &state, response, &result);
    if (result != CURLE_OK) {
      LOG_ERROR(
          "[VireoHttpClient]PerformPostRequest, curl perform failed, res= {}, error_code = [{}], error_string = "
          "[{}], error_buf = [{}]",
          static_cast<int>(result), status, curl_easy_strerror(result), state.error_buf);
      return false;
    }
    return true;
  }

  bool PerformUploadFile(const orbion_platform::KeptFile& file, const HttpClientRequest& request,
                         HttpClientResponse* response) {
    LOG_TRACE("[HttpClient::Pimpl]PerformUploadFile, {}", UrlForLog(request.url));
    if (!file.ok()) {
      LOG_ERROR("[HttpClient::Pimpl]PerformUploadFile, {}", file.reason);
      return false;
    }
    if (file.size == 0) return false;
    UploadSource source{file.fd.get(), file.size, 0};
    const int64_t length = static_cast<int64_t>(file.size);
    curl::EasyPtr handle = curl::NewEasy();
    if (!handle) {
      LOG_ERROR("[HttpClient::Pimpl]PerformUploadFile, init curl failed");
      return false;
    }
    CURL* h = handle.get();
    TransferState state(request.max_body_bytes);
    if (!BuildHeaderList(request, "Expect:", &state.header_list)) {
      LOG_ERROR("[HttpClient::Pimpl]PerformUploadFile, cannot build the header list");
      return false;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, state.header_list.get());
    SetCommon(h, request, &state);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // No verbose transfer text: it would carry the upload's signed
    // authorization header, its cookie and its signed URL in clear. The
    // outcome lines below say what the upload needs.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUploadSource);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    SetCollectors(h, &state);

    CURLcode result;
    long status = PerformAndFill(h, request, &state, response, &result);
    if (result != CURLE_OK) {
      LOG_ERROR(
          "[VireoHttpClient]PerformUploadFile, curl perform failed, res= {}, error_code = [{}], error_string = "
          "[{}], error_buf = [{}]",
          static_cast<int>(result), status, curl_easy_strerror(result), state.error_buf);
      return false;
    }
    return true;
  }
};

HttpClient::HttpClient() : pimpl_(std::make_shared<Pimpl>()) {}

bool HttpClient::PerformHttpRequest(const HttpClientRequest& request, HttpClientResponse* response) {
  if (response == nullptr || !pimpl_) return false;
  return pimpl_->PerformHttpRequest(request, response);
}

bool HttpClient::PerformUploadFile(const std::string& path, const HttpClientRequest& request,
                                   HttpClientResponse* response) {
  if (response == nullptr || path.empty() || !pimpl_) return false;
  // A kept file of the client's: never a FIFO waited on, never read through
  // a link.
  return pimpl_->PerformUploadFile(
      orbion_platform::OpenKeptFileForReading(path, std::numeric_limits<uint64_t>::max()), request, response);
}

bool HttpClient::PerformUploadFile(const orbion_platform::KeptFile& file, const HttpClientRequest& request,
                                   HttpClientResponse* response) {
  if (response == nullptr || !pimpl_) return false;
  return pimpl_->PerformUploadFile(file, request, response);
}

}  // namespace common
