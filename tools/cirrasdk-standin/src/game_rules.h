#pragma once

// The rules of the stand-in's game side, free of threads: which statuses a
// call reports, what the statistics say, and which video format is played.

#include <cstdint>
#include <string>

#include "CirraSDKInterface.h"
#include "plist_value.h"
#include "scenario.h"

namespace cirrasdk_standin {

using Dictionary = orbion_platform::plist::Value::Dictionary;

// Failures reported as statuses: what a start gets after uninit, and what
// a play gets without a started game.
inline constexpr ErrorTriple kGameNotInitialised{0, 1, 0};
inline constexpr ErrorTriple kNoGameStarted{0, 2, 0};

// The context of a failure status: "code" (as the start statuses carry it)
// and "errorCode"/"subCode"/"errorModule" (as runtime errors carry them).
Dictionary FailureContext(const ErrorTriple& error);

// The statuses of the start call number `attempt` (0 for the first).
// `has_token`: the start carries a non-empty token.
StatusScript StartStatuses(const Scenario& scenario, size_t attempt, bool has_token, const std::string& instance_id);
StatusScript ScheduleStatuses(const Scenario& scenario, const std::string& instance_id);
StatusScript BandwidthTestStatuses(const Scenario& scenario);
// The statuses after the first frame.
StatusScript PlayStatuses(const Scenario& scenario, const std::string& instance_id);
// Whether frame `frame` of play (1 for the first) carries game-pad input.
bool ControllerInputAt(const Scenario& scenario, uint32_t frame);
// One statistics status's context at `fps` frames a second.
Dictionary StatisticsContext(const Scenario& scenario, int32_t fps);

// The tips getGameTipsConfig returns; `last_game_id` 0 when no game was
// started.
std::optional<Dictionary> GameTips(const Scenario& scenario, int64_t last_game_id);

// What the calls of the window program set about the video.
struct VideoSettings {
  int32_t config_width = 0;  // setConfigResolution / sendSwitchGameVideo
  int32_t config_height = 0;
  int32_t config_fps = 0;  // setConfigFps / sendSwitchGameVideo
  bool adaptive = false;   // setEnableGameAdaptive
  double target_width = 0;  // updateRenderTargetSize
  double target_height = 0;
};

struct VideoFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  bool operator==(const VideoFormat&) const = default;
};

inline constexpr VideoFormat kDefaultVideoFormat{1280, 720, 30};
inline constexpr int32_t kMaxVideoWidth = 3840;
inline constexpr int32_t kMaxVideoHeight = 2160;
inline constexpr int32_t kMinVideoSide = 16;
inline constexpr int32_t kMaxFps = 240;

// Adaptive mode follows the render target when one is known; otherwise the
// configured resolution, else the default. Sizes and rates are bounded, so
// a caller's wild value cannot make the stand-in allocate without limit.
VideoFormat ChooseVideoFormat(const VideoSettings& settings);

}  // namespace cirrasdk_standin
