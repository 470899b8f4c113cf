/*
 * Decides what the game side answers, as functions of the scenario and their arguments, with no
 * state of their own. Each status function returns the scenario's script when there is one and
 * otherwise a default that goes well; the caller plays the returned statuses. The rest work out
 * per-frame controller input, statistics, tips and the video format from the settings.
 */
#include "game_rules.h"

#include <algorithm>
#include <cmath>

namespace cirrasdk_standin {
namespace {

using orbion_platform::plist::Value;

ScriptedStatus Status(int32_t status, Dictionary context) { return ScriptedStatus{status, std::move(context), 1}; }

Dictionary Success() { return Dictionary{{"code", 0}}; }

Dictionary SuccessOf(const std::string& instance_id) { return Dictionary{{"code", 0}, {"instanceId", instance_id}}; }

// Takes 64 bits so that the value is brought into range before it is narrowed.
int32_t Clamp(int64_t value, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, low, high));
}

}  // namespace

// The error code appears under two keys, "code" and "errorCode", with the same value.
Dictionary FailureContext(const ErrorTriple& error) {
  return Dictionary{{"code", error.code},
                    {"errorCode", error.code},
                    {"subCode", error.sub_code},
                    {"errorModule", error.module}};
}

// A missing token fails before any script is looked at. `attempt` counts from 0: with two scripted
// attempts, 0 and 1 follow the script and 2 gets the default success.
StatusScript StartStatuses(const Scenario& scenario, size_t attempt, bool has_token, const std::string& instance_id) {
  if (!has_token) return {Status(cg_game_status::kStartFailed, FailureContext(scenario.start_token_error))};
  if (attempt < scenario.start_attempts.size()) return scenario.start_attempts[attempt];
  // A start that goes well: the speed test, a bandwidth test asked of the
  // caller, then the game is ready to play.
  return {Status(cg_game_status::kSpeedTestStarted, Success()), Status(cg_game_status::kSpeedTestProgress, Success()),
          Status(cg_game_status::kBandwidthTestNeeded, Success()),
          Status(cg_game_status::kGameReady, SuccessOf(instance_id))};
}

StatusScript ScheduleStatuses(const Scenario& scenario, const std::string& instance_id) {
  // A script replaces the default entirely, so the instance id is not added to it.
  if (scenario.schedule) return *scenario.schedule;
  Dictionary context = SuccessOf(instance_id);
  context["queue"] = 0;
  return {Status(cg_game_status::kGameReady, std::move(context))};
}

StatusScript BandwidthTestStatuses(const Scenario& scenario) {
  if (scenario.bandwidth_test) return *scenario.bandwidth_test;
  Dictionary zone{{"zoneId", "standin-zone-1"}, {"rtt", 12}, {"bandwidth", 50000}, {"backup", false}};
  Dictionary result = Success();
  // The result is a list of zones, here with a single entry.
  result["result"] = Value::Array{Value(std::move(zone))};
  return {Status(cg_game_status::kBandwidthTestStarted, Success()),
          Status(cg_game_status::kBandwidthTestProgress, Success()),
          Status(cg_game_status::kSpeedTestResult, std::move(result))};
}

StatusScript PlayStatuses(const Scenario& scenario, const std::string& instance_id) {
  if (scenario.play) return *scenario.play;
  Dictionary debug{{"cgs", "127.0.0.1"},       {"proxyIp", "127.0.0.1"},     {"proxyPort", 0},
                   {"SDKVersion", "standin"},  {"devId", "standin-device"},  {"instanceId", instance_id},
                   {"gameId", 0},              {"processId", 0}};
  return {Status(cg_game_status::kDebugInfo, std::move(debug))};
}

bool ControllerInputAt(const Scenario& scenario, uint32_t frame) {
  const auto& input = scenario.controller_input;
  // The range test comes first, so frame 0 never counts although 0 is a multiple of everything.
  // Every 30 frames until 90 means frames 30, 60 and 90.
  return frame >= 1 && frame <= input.until_frame && frame % input.every_frames == 0;
}

Dictionary StatisticsContext(const Scenario& scenario, int32_t fps) {
  Dictionary context{{"rtt", 20},   {"bitrate", 8000}, {"capture", 2}, {"encode", 3}, {"cache0", 0},
                     {"cache1", 0}, {"decode", 2},     {"render", 1},  {"fps", fps}};
  // Applied after the defaults, so the scenario can replace any of them, the measured fps
  // included, and add keys of its own.
  for (const auto& [key, value] : scenario.statistics) context[key] = value;
  return context;
}

std::optional<Dictionary> GameTips(const Scenario& scenario, int64_t last_game_id) {
  // A separate flag decides, so whatever the scenario gives is returned as it stands instead of
  // being taken for "not set".
  if (scenario.game_tips_given) return scenario.game_tips;
  Dictionary tips{{"version", 1}};
  // 0 stands for no game yet, and the tips then hold the version alone. After game 42 there is
  // also an entry under "42".
  if (last_game_id != 0) {
    std::string id = std::to_string(last_game_id);
    tips[id] = Dictionary{{"en", "Tips for game " + id}};
  }
  return tips;
}

// Size and rate are chosen separately. An adaptive target of 1279.6 x 720.2 rounds to 1280 x 720;
// without a usable target the configured size applies, and without that the default stays.
VideoFormat ChooseVideoFormat(const VideoSettings& s) {
  VideoFormat format = kDefaultVideoFormat;
  // NaN and infinities fail both tests and leave the target unknown.
  bool target_known = s.target_width >= 1 && s.target_height >= 1 && s.target_width < 1e9 && s.target_height < 1e9;
  if (s.adaptive && target_known) {
    // The cap keeps the rounded value well inside 32 bits; the real limit is applied below.
    format.width = static_cast<int32_t>(std::lround(std::min(s.target_width, 1e6)));
    format.height = static_cast<int32_t>(std::lround(std::min(s.target_height, 1e6)));
  } else if (s.config_width > 0 && s.config_height > 0) {
    format.width = s.config_width;
    format.height = s.config_height;
  }
  if (s.config_fps > 0) format.fps = s.config_fps;
  // Limits hold for every source, so even a configured size is pulled into the allowed range, each
  // side by itself and without keeping the aspect ratio.
  format.width = Clamp(format.width, kMinVideoSide, kMaxVideoWidth);
  format.height = Clamp(format.height, kMinVideoSide, kMaxVideoHeight);
  format.fps = Clamp(format.fps, 1, kMaxFps);
  return format;
}

}  // namespace cirrasdk_standin
