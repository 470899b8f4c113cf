#pragma once

// Text functions on download URLs: host extraction, query splitting and
// joining, and the installer-like suffixes that key the redirect cache by
// the whole URL. Pure functions.

#include <string>
#include <vector>

namespace orbion_mac::modules {

// The parts of one URL: the text before its first '?', and the text after
// it cut at every "&" (empty pieces kept; no '?': no parameters).
struct UriInfo {
  std::string url_path;
  std::vector<std::string> params;
};

// Replaces the first occurrence of `from` in `text` by `to`; an empty
// `from` inserts `to` at the front.
void string_first_replace(std::string& text, const std::string& from, const std::string& to);

// The host of a URL, case kept: it starts after the first "https://", else
// at 7 when "http://" occurs anywhere, else at 0 (all matched without case),
// and ends before the first '/' or ':'. When that stretch is empty, the rest
// of the URL from the host start.
std::string GetHostOnly(const std::string& url);

void ParseUri(const std::string& url, UriInfo& info);

// Pieces of `text` between occurrences of `delimiter`, empty ones kept. An
// empty delimiter gives the whole text as one piece.
std::vector<std::string> Split(const std::string& text, const char* delimiter);

// The URL up to its first '?' (the whole URL without one).
std::string GetUriPath(const std::string& url);

// Appends the non-empty parameters: "?" before the first, "&" before the rest.
void FormatUriParam(std::string& out, const std::vector<std::string>& params);

// The URL's suffix from its last '.', lower-cased, when it is an
// installer-like one (".exe", ".list"); otherwise empty.
std::string GetBrinSetupFileSuffix(const std::string& url);

}  // namespace orbion_mac::modules
