#pragma once

// The scenario of the streaming-library stand-in: what its operations
// answer. Read from the JSON file named by STREAMCORE_SCENARIO at each
// VireoInitialize; without one (or for what the file leaves out) the
// session goes well.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace streamcore_standin {

struct Scenario {
  int32_t initialize = 0;             // VireoInitialize's result
  int32_t launch_request_result = 0;  // the result field of event 11001
  int32_t ticket_code = 0;            // what the ticket query returns
  // The result of event 10001; absent: 0 when the client gave a platform
  // ticket, else 1.
  std::optional<int32_t> ticket_result;
  // A ticket given in place of the minted one.
  std::optional<std::string> ticket;
  bool stream_host_ready = true;  // event 12001 follows a successful ticket
  int32_t launch_code = 0;        // what the game launch returns
  int32_t launch_result = 0;      // the result of event 11002 (and answer 7)
  int32_t stop_code = 0;          // what the game stop returns
  int32_t stop_result = 0;        // the result of event 11003
  // How long the IO thread tries to reach the client's socket.
  std::chrono::milliseconds connect_wait{10000};
};

// Parses scenario JSON; nullopt (reason in *error) when it is no JSON object
// or a member has the wrong type.
std::optional<Scenario> ParseScenario(const std::string& json, std::string* error);

// The scenario named by STREAMCORE_SCENARIO, or the default one; a file that
// cannot be read or parsed is reported on standard error and the default
// used.
Scenario LoadScenarioFromEnvironment();

}  // namespace streamcore_standin
