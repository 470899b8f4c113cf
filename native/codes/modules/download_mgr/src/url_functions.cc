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
  const std::string lower = Lower(url);
  size_t begin = 0;
  if (size_t https = lower.find("https://"); https != std::string::npos) {
    begin = https + 8;
  } else if (lower.find("http://") != std::string::npos) {
    begin = 7;
  }
  if (begin > url.size()) begin = url.size();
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
