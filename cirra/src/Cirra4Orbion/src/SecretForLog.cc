/*
 * Hashes the whole value but prints only the first four digest bytes.
 */
#include "SecretForLog.h"

#include <openssl/sha.h>

#include <cstdio>

namespace cirra4orbion {

std::string SecretForLog(const std::string& value) {
  if (value.empty()) return "<empty>";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  // Large enough: a 20-digit size gives 52 bytes with the terminator.
  char text[64];
  std::snprintf(text, sizeof(text), "<secret: %zu bytes, sha1 %02x%02x%02x%02x>", value.size(), digest[0], digest[1],
                digest[2], digest[3]);
  return text;
}

}  // namespace cirra4orbion
