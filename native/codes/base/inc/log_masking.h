#pragma once

// What a request or response body looks like in the log: tickets, tokens,
// client keys and signing keys never appear in clear.

#include <cstddef>
#include <string>

namespace orbion_mac::base {

// What of a body the log shows at the most: a line keeps 2047 bytes anyway.
inline constexpr std::size_t kMaskedPrefixBytes = 64 * 1024;

// True for JSON member names whose values are secrets: any name holding
// "ticket" or "token", and "ct", "st", "st_key", "client_key", "signkey",
// "sign_key", "authorization" (names compared without case).
bool IsSecretMemberName(const std::string& name);

// A JSON body (object or array) with the value of every secret member, at
// any depth, replaced by a text giving its length and a short hash (of the
// decoded text of a string, of the compact text of anything else); the rest
// as it is, in its own order, written compactly. A body that is not JSON is
// not shown, only its length. Only the first kMaskedPrefixBytes of a longer
// body are read and shown, followed by "<N bytes left out>"; a secret that
// the cut splits shows as "<secret: cut>".
std::string MaskSecretsForLog(const std::string& body);

// "<secret: {bytes} bytes, sha1 {first 8 hex digits}>"
std::string SecretSummary(const std::string& value);

}  // namespace orbion_mac::base
