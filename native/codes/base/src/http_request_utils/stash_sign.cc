// The object-storage upload's URL split and its query-style signature: pure
// rules over their arguments and the stateless hashing utilities.

#include <fmt/format.h>

#include "http_request_utils_pimpl.h"
#include "singleton.h"
#include "utils.h"

namespace orbion_mac::base {

bool HttpRequestUtils::Pimpl::ParseStashPath(const std::string& url, std::string* host, std::string* path) {
  if (host == nullptr || path == nullptr) return false;
  // The scheme must open the URL: a query that carries another URL (as in
  // "...?from=http://...") must not be taken for it.
  std::string rest;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix(scheme);
    if (url.compare(0, prefix.size(), prefix) == 0) {
      rest = url.substr(prefix.size());
      break;
    }
  }
  if (rest.empty()) return false;
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  *host = rest.substr(0, slash);
  *path = rest.substr(slash);
  return true;
}

std::string HttpRequestUtils::Pimpl::BuildStashUploadSign(const std::string& secret_id,
                                                          const std::string& /*secret_key*/, const std::string& path,
                                                          const std::string& sign_key, const std::string& sign_time,
                                                          const std::string& host, const std::string& length) {
  common::Utils& utils = common::Singleton<common::Utils>::GetInstance();
  const std::string http_string =
      fmt::format("put\n{}\n\ncontent-length={}&content-type={}&host={}\n", utils.AuthFormat(path, false),
                  utils.AuthFormat(length, true), utils.AuthFormat("application/zip", true),
                  utils.AuthFormat(host, true));
  // The storage compares lower-case digests; the utility writes upper case.
  const std::string digest = utils.Str2Lower(utils.Sha1Str(http_string));
  const std::string string_to_sign = fmt::format("sha1\n{}\n{}\n", sign_time, digest);
  const std::string signature = utils.HmacSha1(sign_key, string_to_sign);
  return fmt::format(
      "q-sign-algorithm=sha1&q-ak={}&q-sign-time={}&q-key-time={}&q-header-list={}&q-url-param-list=&q-signature={}",
      secret_id, sign_time, sign_time, "content-length;content-type;host", signature);
}

}  // namespace orbion_mac::base
