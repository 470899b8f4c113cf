#pragma once

// The rules of the redirect cache: how a redirect from a source URL to a
// target URL becomes a rewrite template, how a later URL is rewritten with
// it, and under which key a template is kept. Pure functions; the cache
// itself (per transfer handle, under a lock) is in redirect_cache.cc.

#include <cstdint>
#include <string>
#include <vector>

namespace orbion_mac::modules {

// Bytes that may be downloaded through one redirect record before it is
// dropped and the source is asked again.
constexpr uint64_t kRedirectByteBudget = 250ull * 1024 * 1024;
// Redirect targets this long or longer are not recorded.
constexpr size_t kMaxRedirectTarget = 2001;
// A target-only query parameter longer than this makes a record unusable.
constexpr size_t kMaxRedirectParam = 2000;

// The longest stretch two texts share: its length and where it begins in
// each. Among equally long stretches the one with the smallest position in
// the first text, then in the second, wins; no shared byte gives 0, 0, 0.
struct SharedStretch {
  int32_t length = 0;
  int32_t from_offset = 0;
  int32_t to_offset = 0;
};
SharedStretch LongestSharedStretch(const std::string& from, const std::string& to);

struct RedirectInfo {
  int32_t equal_length = 0;  // the "max equal length" of the logs
  int32_t from_offset = 0;   // in the source URL without its query
  int32_t to_offset = 0;     // in the target URL without its query
  std::string url_to;        // the target URL without its query
  std::string equal_str;     // the shared stretch, cut from url_to
  uint64_t redirect_bytes = 0;
  std::vector<std::string> params_from;  // the source's query parameters
  std::vector<std::string> params_to;    // the target's that the source does not carry
  int32_t from_length = 0;   // length of the source URL without its query
};

// The template for a redirect from `url` to `target`.
RedirectInfo MakeRedirectInfo(const std::string& url, const std::string& target);

// Why a template could not rewrite a URL.
enum class RewriteRefusal {
  kNone,
  kNoSharedStretch,     // equal_length 0
  kStretchNotAtEnd,     // the shared stretch does not end the source path
  kOffsetOutsideUrl,    // the stretch begins beyond the asked URL's path
  kParamTooLong,        // a target-only parameter longer than kMaxRedirectParam
};

// Rewrites `url` with `info` into `*out`: the target path with its shared
// stretch replaced by the asked URL's path from the stretch's offset on,
// then the target's own parameters and the source's. The asked URL's query
// is not carried over.
RewriteRefusal RewriteUrl(const RedirectInfo& info, const std::string& url, std::string* out);

// The host of a URL's path as libcurl reads it (ParseUrlParts), then ":"
// and the port when the URL names one other than its scheme's own, then
// "http:" unless its scheme is https, so that HTTP and HTTPS on one host,
// or two ports of it, never share a record. Empty for a URL libcurl cannot
// read, which gets no record.
std::string RedirectHostKey(const std::string& url);
// The whole path (without query) for installer-like files, else the host
// key; empty for a URL libcurl cannot read.
std::string RedirectFullKey(const std::string& url);

}  // namespace orbion_mac::modules
