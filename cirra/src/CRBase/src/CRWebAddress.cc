/*
 * Tells whether an address is an http or https page, as libcurl's URL parser reads it, and gives
 * the scheme found or the problem met.
 */
#include "CRWebAddress.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

CRWebAddressCheck CRCheckWebAddress(const std::string& address) {
  CRWebAddressCheck check;
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) {
    check.problem = curl_url_strerror(CURLUE_OUT_OF_MEMORY);
    return check;
  }
  // Any scheme is read, so that the one refused can be named.
  const CURLUcode set = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* scheme = nullptr;
  if (set != CURLUE_OK || curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    // When parsing itself succeeded, the problem named is the missing scheme.
    check.problem = curl_url_strerror(set != CURLUE_OK ? set : CURLUE_NO_SCHEME);
    return check;
  }
  check.scheme = scheme;
  // libcurl allocated this string; it is freed after check.scheme has its copy.
  curl_free(scheme);
  check.webPage = check.scheme == "http" || check.scheme == "https";
  return check;
}
