#include "url_functions.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>

namespace orbion_mac::modules {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed URL; nothing when the URL has none.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<UrlParts> ParseUrlParts(const std::string& url, std::string* error) {
  std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed) {
    if (error != nullptr) *error = curl_url_strerror(CURLUE_OUT_OF_MEMORY);
    return std::nullopt;
  }
  // The flags a transfer's own reading of its URL uses: a URL without a
  // scheme gets the one its host suggests, and any scheme is read (the
  // transfer then refuses one it does not speak).
  const CURLUcode set = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  std::optional<std::string> scheme = UrlPart(parsed.get(), CURLUPART_SCHEME, 0);
  std::optional<std::string> host = UrlPart(parsed.get(), CURLUPART_HOST, 0);
  if (set != CURLUE_OK || !scheme || !host || host->empty()) {
    if (error != nullptr) *error = curl_url_strerror(set != CURLUE_OK ? set : CURLUE_NO_HOST);
    return std::nullopt;
  }
  // A port the URL writes out that is its scheme's own names no other
  // server: it is left out.
  UrlParts parts{Lower(*scheme), *host, UrlPart(parsed.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("")};
  return parts;
}

void string_first_replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  text.replace(at, from.size(), to);
}

std::string GetHostOnly(const std::string& url) {
  std::optional<UrlParts> parts = ParseUrlParts(url);
  return parts ? parts->host : std::string();
}

std::vector<std::string> Split(const std::string& text, const char* delimiter) {
  std::vector<std::string> pieces;
  const size_t width = delimiter == nullptr ? 0 : std::strlen(delimiter);
  if (width == 0) {
    pieces.push_back(text);
    return pieces;
  }
  size_t at = 0;
  for (;;) {
    size_t next = text.find(delimiter, at, width);
    if (next == std::string::npos) {
      pieces.push_back(text.substr(at));
      return pieces;
    }
    pieces.push_back(text.substr(at, next - at));
    at = next + width;
  }
}

void ParseUri(const std::string& url, UriInfo& info) {
  size_t question = url.find('?');
  info.url_path = url.substr(0, question);
  info.params.clear();
  if (question != std::string::npos) info.params = Split(url.substr(question + 1), "&");
}

std::string GetUriPath(const std::string& url) { return url.substr(0, url.find('?')); }

void FormatUriParam(std::string& out, const std::vector<std::string>& params) {
  bool first = true;
  for (const std::string& p : params) {
    if (p.empty()) continue;
    out += first ? "?" : "&";
    out += p;
    first = false;
  }
}

std::string GetBrinSetupFileSuffix(const std::string& url) {
  // Numbered archive volumes (".001" and so on) are keyed by host like any
  // other file.
  static const std::set<std::string> file_suffix_set = {".exe", ".list"};
  size_t dot = url.rfind('.');
  if (dot == std::string::npos) return {};
  std::string suffix = Lower(url.substr(dot));
  return file_suffix_set.count(suffix) != 0 ? suffix : std::string();
}

}  // namespace orbion_mac::modules
