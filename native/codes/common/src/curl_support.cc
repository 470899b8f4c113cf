#include "curl_support.h"

#include <strings.h>

#include <mutex>

#include "deploy_settings.h"

namespace common::curl {

void EnsureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyPtr NewEasy() {
  EnsureGlobalInit();
  return EasyPtr(curl_easy_init());
}

bool Append(SlistPtr* list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list->get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list->release();
  list->reset(grown);
  return true;
}

void ApplySafety(CURL* handle, const std::string& ca_file) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string& ca = ca_file.empty() ? DeploySettings::Get().ca_file : ca_file;
  if (!ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The lookup runs on a resolver thread of libcurl's, which the end of a
  // transfer would otherwise join: a lookup whose server never answers
  // would hold every time limit and stop until the system resolver gives
  // up. The thread is left to end by itself instead.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
}

bool IsHttpsUrl(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0; }

bool IsRedirectAllowed(const std::string& start_url, const std::string& target_url) {
  if (IsHttpsUrl(target_url)) return true;
  return !IsHttpsUrl(start_url) && strncasecmp(target_url.c_str(), "http://", 7) == 0;
}

void FollowRedirectsFrom(CURL* handle, const std::string& start_url) {
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, IsHttpsUrl(start_url) ? "https" : "http,https");
}

}  // namespace common::curl
