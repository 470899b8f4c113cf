#pragma once

// How a secret (ticket, refresh token, client key) appears in a log line:
// its length and the start of its SHA-1, enough to tell two apart, never
// the value.

#include <fmt/format.h>

#include <string>

#include "hash_lib.h"

namespace orbion_mac::modules {

inline std::string SecretForLog(const std::string& value) {
  if (value.empty()) return "<empty>";
  unsigned char digest[20];
  ZEN_LIB::sha1(value.data(), value.size(), digest);
  return fmt::format("<secret: {} bytes, sha1 {:02x}{:02x}{:02x}{:02x}>", value.size(), digest[0], digest[1],
                     digest[2], digest[3]);
}

}  // namespace orbion_mac::modules
