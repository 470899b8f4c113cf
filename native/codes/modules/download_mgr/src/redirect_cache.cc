// The redirect cache: per transfer handle, the rewrite templates of the
// redirects its requests met, so that the next request for the same host
// goes straight to the target. Memory only, process-wide.
//
// Threads: called from the workers of several downloads at once. One mutex
// guards the map and every record; it is never held together with the
// handle pools' lock.

#include <map>
#include <mutex>

#include "http_task.h"
#include "log_utils.h"
#include "redirect_rules.h"
#include "url_functions.h"

namespace orbion_mac::modules {
namespace {

struct CurlInfo {
  std::map<std::string, RedirectInfo> redirects;
};

struct Cache {
  std::mutex g_lockCurlInfo;
  std::map<CURL*, CurlInfo> g_mapCurlInfo;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

bool HttpTask::SaveRedirectInfo(CURL* handle, const std::string& url, const char* target) {
  if (target == nullptr) return false;
  const std::string to(target);
  if (to.size() >= kMaxRedirectTarget) {
    LOG_ERROR("[HttpTask]SaveRedirectInfo, fail, url too long, dest url:{}", to);
    return false;
  }
  const std::string key = RedirectFullKey(url);
  // A source libcurl cannot read was never requested; it keys nothing.
  if (key.empty()) return false;
  RedirectInfo info = MakeRedirectInfo(url, to);
  LOG_TRACE("[HttpTask]SaveRedirectInfo, {} -> {}", GetUriPath(url), info.url_to);
  const int32_t equal_length = info.equal_length;
  const int32_t from_offset = info.from_offset;
  const int32_t to_offset = info.to_offset;
  const std::string equal_str = info.equal_str;
  {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> lock(c.g_lockCurlInfo);
    c.g_mapCurlInfo[handle].redirects[key] = std::move(info);
  }
  LOG_TRACE("[HttpTask]SaveRedirectInfo, max equal length:{}, from:{}, to:{}, equal_str:{}, Host:{}", equal_length,
            from_offset, to_offset, equal_str, key);
  return true;
}

bool HttpTask::GetRedirectInfo(CURL* handle, const std::string& url, std::string& out) {
  const std::string key = RedirectFullKey(url);
  if (key.empty()) {
    LOG_ERROR("[HttpTask]GetRedirectInfo, fail, host is empty");
    return false;
  }
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.g_lockCurlInfo);
  auto found = c.g_mapCurlInfo.find(handle);
  if (found == c.g_mapCurlInfo.end()) return false;
  auto record = found->second.redirects.find(key);
  if (record == found->second.redirects.end()) {
    LOG_ERROR("[HttpTask]GetRedirectInfo, fail, no redirect info, host:{}", key);
    return false;
  }
  const RedirectInfo& info = record->second;
  std::string rewritten;
  switch (RewriteUrl(info, url, &rewritten)) {
    case RewriteRefusal::kNone:
      break;
    case RewriteRefusal::kNoSharedStretch:
      LOG_ERROR("[HttpTask]GetRedirectInfo, fail, max equal length is 0");
      return false;
    case RewriteRefusal::kParamTooLong: {
      size_t longest = 0;
      for (const std::string& p : info.params_to) longest = std::max(longest, p.size());
      LOG_ERROR("[HttpTask]GetRedirectInfo, fail, param size too long, size:{}", longest);
      return false;
    }
    case RewriteRefusal::kStretchNotAtEnd:
    case RewriteRefusal::kOffsetOutsideUrl:
      LOG_ERROR("[HttpTask]GetRedirectInfo, fail, record does not fit the url, host:{}, url:{}", key, url);
      return false;
  }
  std::string url_from = GetUriPath(url);
  FormatUriParam(url_from, info.params_from);
  LOG_TRACE("[HttpTask]GetRedirectInfo, urlFrom:{}, urlFullFrom:{}, host:{}, urlTo:{}", url_from, url, key,
            rewritten);
  out = std::move(rewritten);
  return true;
}

// Clearing and the byte budget look the record up under the key it was
// saved with, so that records of installer-like files (kept under the
// whole URL) are dropped and limited like any other.
void HttpTask::ClearRedirectInfo(CURL* handle, const std::string& url) {
  const std::string key = RedirectFullKey(url);
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.g_lockCurlInfo);
  auto found = c.g_mapCurlInfo.find(handle);
  if (found != c.g_mapCurlInfo.end()) found->second.redirects.erase(key);
}

bool HttpTask::IsRedirectDownloadTooMuch(CURL* handle, const std::string& url, uint64_t bytes) {
  const std::string key = RedirectFullKey(url);
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.g_lockCurlInfo);
  auto found = c.g_mapCurlInfo.find(handle);
  if (found == c.g_mapCurlInfo.end()) return false;
  auto record = found->second.redirects.find(key);
  if (record == found->second.redirects.end()) return false;
  record->second.redirect_bytes += bytes;
  if (record->second.redirect_bytes > kRedirectByteBudget) {
    LOG_TRACE("[HttpTask]IsRedirectDownloadTooMuch, redirect download size too much, host:{}, size={}", key,
              record->second.redirect_bytes);
    return true;
  }
  return false;
}

}  // namespace orbion_mac::modules
