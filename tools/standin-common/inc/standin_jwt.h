#pragma once

// The ticket the streaming-library stand-in hands the plug-in program for
// the client's platform ticket, and the check the SDK stand-in signs in
// with: a JSON Web Token "<header>.<claims>.<signature>" (base64url without
// padding), header {"alg": "HS256", "typ": "JWT"}, claims {"iss":
// "streamcore-standin", "sub": short hash of the platform ticket, "gid":
// platform game id, "iat", "exp"}, signed with HMAC-SHA256 keyed by the
// platform ticket. The SDK stand-in cannot know the platform ticket, so it
// checks the form only: a ticket of any other form is refused.

#include <cstdint>
#include <string>

namespace standin {

inline constexpr char kStandinJwtIssuer[] = "streamcore-standin";

// The token for `platform_ticket` (non-empty) and `game_id`, issued at
// `issued_at` (seconds since 1970) for `valid_seconds`.
std::string MintStandinJwt(const std::string& platform_ticket, uint64_t game_id, int64_t issued_at,
                           int64_t valid_seconds);

// Whether `token` has the minted form (see above), whatever its key.
bool IsStandinJwt(const std::string& token);

// base64url without padding, and back (false for bytes of another form).
std::string Base64UrlEncode(const std::string& bytes);
bool Base64UrlDecode(const std::string& text, std::string* bytes);

}  // namespace standin
