#pragma once

// How a secret (session, token, ticket) appears in a log line: its length
// and the start of its SHA-1, enough to tell two apart, never the value;
// the same summary the client gives its secrets.

#include <string>

namespace cirra4orbion {

// "<empty>" or "<secret: N bytes, sha1 xxxxxxxx>"
std::string SecretForLog(const std::string& value);

}  // namespace cirra4orbion
