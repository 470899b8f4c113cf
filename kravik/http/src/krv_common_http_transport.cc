/*
 * Carries the reporter's POST requests over the shared HTTP client. Each call fills a client
 * request, performs it and translates the outcome into either an error or a response with headers
 * and body. No state changes between calls; the CA file path is fixed at construction.
 */
#include "kravik/krv_common_http_transport.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "http_client.h"

namespace kravik {

// Field names keep the case they arrived in, and a repeated name keeps its last value. Lines
// without a colon, or starting with one, are skipped.
std::map<std::string, std::string> KRVCommonHttpTransport::lastResponseHeaders(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> fields;
  for (std::string line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // After a 302 with a Location field and then a 200, Location is gone from the result.
    if (line.rfind("HTTP/", 0) == 0) {
      fields.clear();  // a later response of the chain starts
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : value.substr(start);
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

KRVHttpResult KRVCommonHttpTransport::post(const KRVHttpPost& request) {
  common::HttpClientRequest http;
  http.type = common::HttpClientRequest::kPost;
  http.url = request.url;
  http.body.assign(request.body.begin(), request.body.end());
  // An empty value is still sent ("Name;" is the transfer library's
  // spelling of an empty header; "Name:" would remove it).
  for (const auto& [name, value] : request.headers) {
    http.headers.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  http.headers.push_back("Content-Type: application/octet-stream");
  // A timeout of zero or less becomes 120 seconds.
  http.timeout = static_cast<uint32_t>(request.timeoutSeconds > 0 ? request.timeoutSeconds : 120);
  http.ca_file = ca_file_;
  // Connecting may never take longer than the whole transfer: a timeout of 5 gives 5, one of 120
  // gives 15.
  http.connect_timeout = std::min<uint32_t>(15, http.timeout);

  common::HttpClient client;
  common::HttpClientResponse response;
  KRVHttpResult result;
  if (!client.PerformHttpRequest(http, &response)) {
    result.error = KRVError{kKRVTransportErrorDomain, response.curl_code,
                            "the request failed (transfer code " + std::to_string(response.curl_code) + ")"};
    return result;
  }
  KRVHttpResponse answer;
  // A finished transfer that reports no status code is treated as 200.
  answer.statusCode = response.response_code == 0 ? 200 : response.response_code;
  answer.headerFields = lastResponseHeaders(response.headers);
  if (std::optional<std::string> length = answer.header("Content-Length")) {
    char* end = nullptr;
    long long n = std::strtoll(length->c_str(), &end, 10);
    // The length is taken only when the entire text is a non-negative number; "12a" leaves the
    // field at its default.
    if (end != length->c_str() && *end == '\0' && n >= 0) answer.expectedContentLength = n;
  }
  // The client verifies every TLS peer; a transfer that got here over
  // https was verified.
  answer.verifiedTls = strncasecmp(request.url.c_str(), "https:", 6) == 0;
  result.response = std::move(answer);
  result.body = KRVData(response.body.begin(), response.body.end());
  return result;
}

}  // namespace kravik
