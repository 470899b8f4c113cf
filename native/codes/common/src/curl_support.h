#pragma once

// Owners of libcurl resources and the transfer settings every transfer of
// the runtime shares.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace common::curl {

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using MimePtr = std::unique_ptr<curl_mime, MimeFree>;

// libcurl's process-wide set-up, done once before the first handle.
void EnsureGlobalInit();

// A fresh easy handle (after the global set-up); null on failure.
EasyPtr NewEasy();

// Appends a line to a header list; false when libcurl could not.
bool Append(SlistPtr* list, const std::string& line);

// TLS peer and host verification with `ca_file` (empty: the deployment
// setting, else the system's store), no signals (transfers run on several
// threads), and a transfer that ends (by its time limit, a stop or a
// clean-up) while its host name is still being looked up does not wait for
// the lookup. Redirects are off unless FollowRedirectsFrom turns them on.
void ApplySafety(CURL* handle, const std::string& ca_file);

// Whether `url` begins over https (scheme compared without case).
bool IsHttpsUrl(const std::string& url);

// Whether a redirect met by a request that began at `start_url` may go on
// to `target_url`: only to http or https, and a request that began over
// https never goes on in clear.
bool IsRedirectAllowed(const std::string& start_url, const std::string& target_url);

// Redirects one transfer follows at the most. libcurl's own default has no
// limit: a server redirecting to itself held a transfer for thousands of
// hops, until the bytes of their header lines ran past libcurl's cap.
inline constexpr long kMaxRedirects = 5;

// libcurl follows the redirects of a transfer that begins at `start_url`,
// within the rule of IsRedirectAllowed and up to kMaxRedirects of them. A
// redirect outside the rule ends the transfer with
// CURLE_UNSUPPORTED_PROTOCOL, one more than the limit with
// CURLE_TOO_MANY_REDIRECTS.
void FollowRedirectsFrom(CURL* handle, const std::string& start_url);

}  // namespace common::curl
