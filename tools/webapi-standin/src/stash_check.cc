/*
 * Recomputes the signature an upload should carry and compares it, along with the other
 * authorization fields, with what arrived. CheckAuthorization splits the authorization text into
 * fields, tests them and calls ExpectedSignature, which hashes a canonical form of the request and
 * signs a text holding that hash with the issued key. Nothing is kept between calls.
 */
#include "stash_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <map>

namespace webapi_standin {
namespace {

std::string Hex(const unsigned char* p, unsigned n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string Sha1Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha1(), nullptr);
  return Hex(digest, n);
}

std::string HmacSha1Hex(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &n);
  return Hex(digest, n);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The storage's canonical encoding: unreserved characters stay, existing
// escapes stay, "/" stays in paths, everything else is %xx in lower case.
std::string Encode(const std::string& text, bool keep_slash) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // As a plain char, a byte above 127 could be negative, and the format below would then print
    // more than two hex digits.
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else if (c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      // An input of %2F stays %2F, while a percent sign without two hex digits after it becomes
      // %25. Without keep_slash, application/zip turns into application%2fzip.
      out += text.substr(i, 3);
      i += 2;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof(buf), "%%%02x", c);
      out += buf;
    }
  }
  return out;
}

std::map<std::string, std::string> SplitAuthorization(const std::string& text) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(at, end - at);
    // Only the first equals sign divides, so later ones stay in the value. A piece without one is
    // dropped, and a repeated name keeps its last value.
    size_t eq = pair.find('=');
    if (eq != std::string::npos) fields[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = end + 1;
  }
  return fields;
}

}  // namespace

std::string ExpectedSignature(const PutRequest& put, const IssuedSignature& issued) {
  // The header names and their order must agree with the q-header-list that CheckAuthorization
  // expects, and each line break counts, since the text is hashed. The content type is a fixed
  // one, not what the client sent; CheckAuthorization reports a different one separately.
  std::string http_string = "put\n" + Encode(put.target, true) + "\n\ncontent-length=" +
                            Encode(std::to_string(put.body_size), false) + "&content-type=" +
                            Encode("application/zip", false) + "&host=" + Encode(put.host, false) + "\n";
  std::string to_sign = "sha1\n" + issued.sign_time + "\n" + Sha1Hex(http_string) + "\n";
  return HmacSha1Hex(issued.sign_key, to_sign);
}

std::vector<std::string> CheckAuthorization(const PutRequest& put, const IssuedSignature& issued,
                                            const std::string& secret_id) {
  std::vector<std::string> problems;
  if (put.authorization.empty()) return {"no authorization"};
  auto f = SplitAuthorization(put.authorization);
  auto expect = [&](const char* name, const std::string& value) {
    if (f[name] != value) problems.push_back(std::string(name) + " is \"" + f[name] + "\", expected \"" + value + "\"");
  };
  expect("q-sign-algorithm", "sha1");
  expect("q-ak", secret_id);
  expect("q-sign-time", issued.sign_time);
  expect("q-key-time", issued.sign_time);
  expect("q-header-list", "content-length;content-type;host");
  expect("q-url-param-list", "");
  if (put.content_type != "application/zip") problems.push_back("content type is not application/zip");
  // Compared as text, so the client's hex digits must be lower case, as Hex writes them.
  if (f["q-signature"] != ExpectedSignature(put, issued)) problems.push_back("q-signature does not match");
  return problems;
}

}  // namespace webapi_standin
