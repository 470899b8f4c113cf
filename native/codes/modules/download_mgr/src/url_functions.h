#pragma once

// Text functions on download URLs: a URL's scheme, host and port (read by
// libcurl's URL parser, the one its transfers connect by), query splitting
// and joining, and the installer-like suffixes that key the redirect cache
// by the whole URL. Pure functions.

#include <optional>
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

// Where a URL leads, as libcurl reads it.
struct UrlParts {
  std::string scheme;  // lower case; guessed as libcurl's transfers guess it when the URL names none
  std::string host;    // as written (case kept, percent escapes decoded); an IPv6 address in brackets
  std::string port;    // as written; empty when the URL names none or its scheme's own
};
// The parts of `url`; nothing when libcurl cannot read it, with its reason
// in `*error` when given. Credentials, a backslash or a scheme met further
// on never pass for the host: the parts are the ones a transfer of the URL
// would connect to.
std::optional<UrlParts> ParseUrlParts(const std::string& url, std::string* error = nullptr);

// The host of a URL (ParseUrlParts), case kept; empty when libcurl cannot
// read the URL.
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
