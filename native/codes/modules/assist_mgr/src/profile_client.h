#pragma once

// The two calls the assistant settings make of the web profile service:
// read a game's profile and store its "client_config". The component's one
// way to the web client, so that it can be given one of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "http_request_utils.h"

namespace orbion_mac::modules::assist {

class ProfileClient {
 public:
  virtual ~ProfileClient() = default;
  // True when the request was queued; the callback then runs exactly once,
  // on a worker thread, outside the web client's locks (it may start
  // another request).
  virtual bool Read(uint64_t game_id, base::HttpRequestCallback callback) = 0;
  virtual bool Write(uint64_t game_id, std::string client_config, base::HttpRequestCallback callback) = 0;
};

// Through `web`; through the process's web client when `web` is null. Every
// request has the web client's time-out of 5 s.
std::shared_ptr<ProfileClient> MakeWebProfileClient(std::shared_ptr<base::HttpRequestUtils> web);

}  // namespace orbion_mac::modules::assist
