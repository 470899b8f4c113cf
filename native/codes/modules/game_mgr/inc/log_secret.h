#pragma once

// How a secret (ticket, refresh token, client key) appears in a log line:
// its length and the start of its SHA-1, enough to tell two apart, never
// the value; the same summary the web client gives secrets in bodies.

#include <string>

#include "log_masking.h"

namespace orbion_mac::modules {

inline std::string SecretForLog(const std::string& value) {
  return value.empty() ? "<empty>" : base::SecretSummary(value);
}

}  // namespace orbion_mac::modules
