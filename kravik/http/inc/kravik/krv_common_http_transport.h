#pragma once

// The reporter's transfers over the client's HTTP client: TLS peer and host
// always verified (CA file: ORBION_CA_FILE, else the system's), the
// request's timeout for the whole transfer.

#include <map>
#include <string>
#include <vector>

#include "kravik/krv_http_request.h"

namespace kravik {

class KRVCommonHttpTransport : public KRVHttpTransport {
 public:
  // `caFile`: the CA bundle of every transfer; empty: the deployment setting.
  explicit KRVCommonHttpTransport(std::string caFile = std::string()) : ca_file_(std::move(caFile)) {}
  KRVHttpResult post(const KRVHttpPost& request) override;

  // The header fields of the last response in `lines` (raw header lines of
  // every response of a redirect chain); pure, for tests.
  static std::map<std::string, std::string> lastResponseHeaders(const std::vector<std::string>& lines);

 private:
  const std::string ca_file_;
};

}  // namespace kravik
