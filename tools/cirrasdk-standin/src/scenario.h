#pragma once

// The scenario of the SDK stand-in: what its calls answer. Read from the
// JSON file named by CIRRASDK_SCENARIO; without one (or for a section the
// file leaves out) the session goes well.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plist_value.h"

namespace cirrasdk_standin {

struct ErrorTriple {
  int32_t module = 0;
  int32_t code = 0;
  int32_t sub_code = 0;
};

struct ExchangedGame {
  int32_t game_id = 0;
  std::string name;
  int32_t type = 0;
};

// One game status the stand-in reports. `after_frames` (play statuses
// only): reported once that many frames have been rendered.
struct ScriptedStatus {
  int32_t status = 0;
  orbion_platform::plist::Value::Dictionary context;
  int64_t after_frames = 1;
};
using StatusScript = std::vector<ScriptedStatus>;

struct Scenario {
  // Init: success unless an error is given.
  std::optional<ErrorTriple> init_error;

  // Sign-in: every non-empty ticket is accepted unless `accepted_tickets`
  // names the accepted ones; a refused ticket gets `auth_error`.
  std::optional<std::set<std::string>> accepted_tickets;
  ErrorTriple auth_error{2, 20003, 22001};
  std::string open_id = "standin-open-id";
  std::string user_id = "standin-user-id";
  std::string session = "standin-session";
  std::string token = "standin-token";
  int32_t auth_type = 0;

  // Exchange: the games listed by platform id; without a list every
  // positive id maps to itself, named "Game <id>". Others get
  // `exchange_error`.
  std::optional<std::map<int64_t, ExchangedGame>> games;
  ErrorTriple exchange_error{2, 20201, 0};

  // Update information, absent unless given.
  std::optional<orbion_platform::plist::Value::Dictionary> update_information;

  // Game-controller notifications posted after a successful init.
  int controller_events = 0;

  // reportLog posts kStandinReportLogNotification on the caller's thread
  // before it returns: an SDK whose own logging comes back into the
  // program (for tests of the program's log forwarding).
  bool report_log_notification = false;

  // Game starts: the n-th start call (counting both start calls) reports
  // start_attempts[n]; calls beyond the list start well. A start without a
  // token is refused with `start_token_error` (status 4).
  std::vector<StatusScript> start_attempts;
  ErrorTriple start_token_error{2, 20003, 22001};
  // Replaces the statuses of scheduleGame / doBandwidthTest when given.
  std::optional<StatusScript> schedule;
  std::optional<StatusScript> bandwidth_test;
  // Play: statuses after the first frame (default: the debug information
  // once); values that replace the default statistics.
  std::optional<StatusScript> play;
  orbion_platform::plist::Value::Dictionary statistics;
  // Game-pad input during play: "GAME_CONTROLLER_VALUE_CHANGE" posted on
  // every `every_frames`-th frame up to frame `until_frame` (0: none).
  struct ControllerInput {
    int64_t every_frames = 1;
    int64_t until_frame = 0;
  } controller_input;
  // Channel data is answered with status 215 carrying this context (plus
  // "channel" and "size") when given.
  std::optional<orbion_platform::plist::Value::Dictionary> channel_reply;
  // getGameTipsConfig: the given tips (null: none); without the section,
  // version 1 with an English text for the last started game.
  bool game_tips_given = false;
  std::optional<orbion_platform::plist::Value::Dictionary> game_tips;
};

// Parses scenario JSON; nullopt (reason in *error) when it is no JSON
// object or a field has the wrong type.
std::optional<Scenario> ParseScenario(const std::string& json, std::string* error);

// A list of statuses in the scenario's form ([{"status": n, "context":
// {...}}, ...]; "after_frames" is read but means nothing here); nullopt
// (reason in *error) for anything else.
std::optional<StatusScript> ParseStatusList(const std::string& json, std::string* error);

// The scenario named by CIRRASDK_SCENARIO, or the default one. A file that
// cannot be read or parsed is reported on standard error and the default
// is used.
Scenario LoadScenarioFromEnvironment();

}  // namespace cirrasdk_standin
