#pragma once

// The object storage's side of an upload: checks a PUT's query-style
// authorization against the signing key and time the stand-in issued for
// that upload URL, the way the storage would.

#include <string>
#include <vector>

namespace webapi_standin {

struct IssuedSignature {
  std::string sign_key;
  std::string sign_time;
};

struct PutRequest {
  std::string target;  // path and query as on the request line
  std::string host;    // the Host header
  std::string content_type;
  std::string authorization;
  size_t body_size = 0;
};

// The signature the storage expects for this PUT.
std::string ExpectedSignature(const PutRequest& put, const IssuedSignature& issued);

// Problems with the authorization (empty when it is valid).
std::vector<std::string> CheckAuthorization(const PutRequest& put, const IssuedSignature& issued,
                                            const std::string& secret_id);

}  // namespace webapi_standin
