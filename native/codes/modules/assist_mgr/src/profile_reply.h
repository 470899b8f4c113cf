#pragma once

// The checks of the web profile service's replies. A reply is usable when
// the transfer completed with HTTP 200, the body is JSON whose "result" is
// an object with an integral "error_code" of 0 and, for a read, whose
// "client_config" is a string. Bodies of an unexpected shape (a root or a
// "result" that is not an object, an "error_code" that is not a number)
// are simply not usable; nothing here throws.

#include <cstdint>
#include <optional>
#include <string>

#include "http_request_utils.h"

namespace orbion_mac::modules::assist {

// The stored text of a usable read reply; nothing for any other reply
// (`result` may be null).
std::optional<std::string> ProfileReadConfig(const base::QueryProtoResult* result);

enum class StoreOutcome {
  kStored,    // the service took the settings
  kRefused,   // the body is JSON, but its error code is missing or not 0
  kUnusable,  // no reply, a failed transfer, an HTTP error or a body that is not JSON
};

struct StoreReply {
  StoreOutcome outcome = StoreOutcome::kUnusable;
  // For kRefused: "result"."error_code" when it is an integer, else 0.
  int64_t error_code = 0;
};

StoreReply CheckStoreReply(const base::QueryProtoResult* result);

}  // namespace orbion_mac::modules::assist
