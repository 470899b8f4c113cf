#include "url_functions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace orbion_mac::modules {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void string_first_replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  text.replace(at, from.size(), to);
}

std::string GetHostOnly(const std::string& url) {
  // The host follows the scheme the URL begins with: a scheme met further
  // on (a mirror's path naming its origin, "https://a/m/https://b/x") names
  // another host, which pinned addresses, the Referer and the redirect
  // cache must not take for this one.
  const std::string lower = Lower(url.substr(0, 8));
  size_t begin = 0;
  if (lower.rfind("https://", 0) == 0) {
    begin = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    begin = 7;
  }
  size_t end = url.find_first_of("/:", begin);
  if (end == std::string::npos || end == begin) return url.substr(begin);
  return url.substr(begin, end - begin);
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
