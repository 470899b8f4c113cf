#include "redirect_rules.h"

#include <algorithm>

#include "url_functions.h"

namespace orbion_mac::modules {

SharedStretch LongestSharedStretch(const std::string& from, const std::string& to) {
  SharedStretch best;
  const size_t n = from.size();
  const size_t m = to.size();
  if (n == 0 || m == 0) return best;
  // run[j] = length of the common run starting at from[i], to[j]; filled
  // from the last i upward so that each row needs only the row below it.
  // Scanning i downward and j upward, a later find wins a tie only with a
  // smaller i, which keeps the smallest (i, j) among the longest.
  std::vector<int32_t> below(m + 1, 0);
  std::vector<int32_t> row(m + 1, 0);
  for (size_t i = n; i-- > 0;) {
    for (size_t j = 0; j < m; ++j) {
      row[j] = from[i] == to[j] ? below[j + 1] + 1 : 0;
    }
    row[m] = 0;
    for (size_t j = 0; j < m; ++j) {
      const int32_t run = row[j];
      if (run > 0 && (run > best.length || (run == best.length && static_cast<int32_t>(i) < best.from_offset))) {
        best.length = run;
        best.from_offset = static_cast<int32_t>(i);
        best.to_offset = static_cast<int32_t>(j);
      }
    }
    std::swap(below, row);
  }
  return best;
}

RedirectInfo MakeRedirectInfo(const std::string& url, const std::string& target) {
  UriInfo from;
  UriInfo to;
  ParseUri(url, from);
  ParseUri(target, to);
  std::vector<std::string> params_to = to.params;
  for (const std::string& p : from.params) {
    if (p.empty()) continue;
    auto same = std::find(params_to.begin(), params_to.end(), p);
    if (same != params_to.end()) params_to.erase(same);
  }
  SharedStretch stretch = LongestSharedStretch(from.url_path, to.url_path);
  RedirectInfo info;
  info.equal_length = stretch.length;
  info.from_offset = stretch.from_offset;
  info.to_offset = stretch.to_offset;
  info.url_to = to.url_path;
  info.equal_str = to.url_path.substr(static_cast<size_t>(stretch.to_offset), static_cast<size_t>(stretch.length));
  info.params_from = from.params;
  info.params_to = std::move(params_to);
  info.from_length = static_cast<int32_t>(from.url_path.size());
  return info;
}

RewriteRefusal RewriteUrl(const RedirectInfo& info, const std::string& url, std::string* out) {
  if (info.equal_length <= 0) return RewriteRefusal::kNoSharedStretch;
  // The template replaces the shared stretch and everything after it in
  // the source; it only describes the target when the stretch reaches the
  // end of the source path (a common tail such as "/d/a.bin"). A stretch
  // in the middle (a shared scheme and host) would splice the whole asked
  // path into the target.
  if (info.from_offset + info.equal_length != info.from_length) return RewriteRefusal::kStretchNotAtEnd;
  const std::string base = GetUriPath(url);
  if (static_cast<size_t>(info.from_offset) >= base.size()) return RewriteRefusal::kOffsetOutsideUrl;
  for (const std::string& p : info.params_to) {
    if (p.size() > kMaxRedirectParam) return RewriteRefusal::kParamTooLong;
  }
  std::string rewritten = info.url_to;
  string_first_replace(rewritten, info.equal_str, base.substr(static_cast<size_t>(info.from_offset)));
  std::vector<std::string> params = info.params_to;
  params.insert(params.end(), info.params_from.begin(), info.params_from.end());
  FormatUriParam(rewritten, params);
  *out = std::move(rewritten);
  return RewriteRefusal::kNone;
}

std::string RedirectHostKey(const std::string& url) {
  std::optional<UrlParts> parts = ParseUrlParts(GetUriPath(url));
  if (!parts) return {};
  std::string key = parts->host;
  // Another port is another server.
  if (!parts->port.empty()) key += ":" + parts->port;
  // Anything but https (a URL without a scheme too) is fetched in clear.
  if (parts->scheme != "https") key += "http:";
  return key;
}

std::string RedirectFullKey(const std::string& url) {
  const std::string base = GetUriPath(url);
  std::string host_key = RedirectHostKey(base);
  if (host_key.empty()) return host_key;
  if (!GetBrinSetupFileSuffix(base).empty()) return base;
  return host_key;
}

}  // namespace orbion_mac::modules
