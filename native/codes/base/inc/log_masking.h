#pragma once

// What a request or response body looks like in the log: tickets, tokens,
// client keys and signing keys never appear in clear.

#include <string>

namespace orbion_mac::base {

// True for JSON member names whose values are secrets: any name holding
// "ticket" or "token", and "ct", "st", "st_key", "client_key", "signkey",
// "sign_key", "authorization" (names compared without case).
bool IsSecretMemberName(const std::string& name);

// A JSON body with the value of every secret member, at any depth, replaced
// by a text giving its length and a short hash; other members as they are,
// written compactly. A body that is not JSON is not shown, only its length.
std::string MaskSecretsForLog(const std::string& body);

// "<secret: {bytes} bytes, sha1 {first 8 hex digits}>"
std::string SecretSummary(const std::string& value);

}  // namespace orbion_mac::base
