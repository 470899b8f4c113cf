/*
 * Mints signed three-part tokens and recognizes their form. Minting writes the header and claims
 * as compact JSON, encodes both as base64url, and appends an HMAC over the encoded text. Checking
 * runs the other way: split at the dots, decode the parts, parse two of them as JSON and test the
 * fields. Both directions share the base64url helpers, which adapt OpenSSL's padded standard
 * alphabet.
 */
#include "standin_jwt.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

namespace standin {
namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Requiring an object matters to the caller: looking up a key in a JSON array or number would make
// jsoncpp throw.
bool ParseObject(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  return reader->parse(text.data(), text.data() + text.size(), value, &error) && value->isObject();
}

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

std::string Base64UrlEncode(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // A 32-byte signature gives 44 characters, and 43 once its "=" is removed.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n =
      EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  std::string text(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

bool Base64UrlDecode(const std::string& text, std::string* bytes) {
  // Whole bytes never encode to a length of 4k + 1, since one leftover character holds just six
  // bits.
  if (text.size() % 4 == 1) return false;
  std::string padded = text;
  for (char& c : padded) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return false;  // the standard alphabet or padding: not base64url
    }
  }
  size_t pad = (4 - padded.size() % 4) % 4;
  padded.append(pad, '=');
  std::vector<unsigned char> out(padded.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are taken off again: 43
  // characters get one "=", decode to 33 bytes and leave 32.
  if (n < 0 || static_cast<size_t>(n) < pad) return false;
  bytes->assign(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n) - pad);
  return true;
}

// valid_seconds must be positive for the result to pass IsStandinJwt, which wants exp to be later
// than iat.
std::string MintStandinJwt(const std::string& platform_ticket, uint64_t game_id, int64_t issued_at,
                           int64_t valid_seconds) {
  Json::Value header(Json::objectValue);
  header["alg"] = "HS256";
  header["typ"] = "JWT";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(platform_ticket.data()), platform_ticket.size(), digest);
  Json::Value claims(Json::objectValue);
  claims["iss"] = kStandinJwtIssuer;
  // The first eight bytes of the digest become 16 hex digits.
  claims["sub"] = Hex(digest, 8);
  // Kept as text, because IsStandinJwt refuses a gid that is not a string.
  claims["gid"] = std::to_string(game_id);
  claims["iat"] = static_cast<Json::Int64>(issued_at);
  claims["exp"] = static_cast<Json::Int64>(issued_at + valid_seconds);
  const std::string signed_part = Base64UrlEncode(Compact(header)) + "." + Base64UrlEncode(Compact(claims));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), platform_ticket.data(), static_cast<int>(platform_ticket.size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &mac_size);
  return signed_part + "." + Base64UrlEncode(std::string(reinterpret_cast<char*>(mac), mac_size));
}

bool IsStandinJwt(const std::string& token) {
  const size_t first = token.find('.');
  if (first == std::string::npos) return false;
  const size_t second = token.find('.', first + 1);
  // Exactly two dots are accepted; a third one fails here.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return false;
  std::string header_text, claims_text, signature;
  if (!Base64UrlDecode(token.substr(0, first), &header_text) ||
      !Base64UrlDecode(token.substr(first + 1, second - first - 1), &claims_text) ||
      !Base64UrlDecode(token.substr(second + 1), &signature)) {
    return false;
  }
  Json::Value header, claims;
  if (!ParseObject(header_text, &header) || !ParseObject(claims_text, &claims)) return false;
  // The isString test comes first because asString throws for arrays and objects. Taking the
  // object as const makes a missing key read as null instead of being inserted.
  auto text_is = [](const Json::Value& object, const char* key, const std::string& want) {
    return object[key].isString() && object[key].asString() == want;
  };
  auto non_empty = [](const Json::Value& object, const char* key) {
    return object[key].isString() && !object[key].asString().empty();
  };
  return text_is(header, "alg", "HS256") && text_is(header, "typ", "JWT") &&
         text_is(claims, "iss", kStandinJwtIssuer) && non_empty(claims, "sub") && non_empty(claims, "gid") &&
         claims["iat"].isInt64() && claims["exp"].isInt64() && claims["exp"].asInt64() > claims["iat"].asInt64() &&
         signature.size() == SHA256_DIGEST_LENGTH;
}

}  // namespace standin
