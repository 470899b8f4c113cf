#pragma once

// The rules of the game status router, free of effects: which handler a
// status goes to and what is passed on to the session, which statuses are
// traced, the web-address encoding, the checks of cursor statuses and of
// play-time instructions, and the debug-information cache keys.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Logic/CRValueReading.h"

namespace crgame {

enum class StatusHandler {
  kWaitingForFirstVideoFrame,
  kFirstVideoFrame,
  kGameStartFailed,
  kGameRuntimeError,
  kGameStatistic,
  kGameQuit,
  kGameReconnecting,
  kGameReconnected,
  kUpdateCursorPosition,
  kUpdateCursorVisibility,
  kUpdateCursorImageData,
  kUpdateCursorImageIndex,
  kGameImeStatesChanged,
  kGameImePositionChanged,
  kGameStatusMaintain,
  kGameRequestWebsite,
  kGameKickedByOtherDevice,
  kChildProtectTimingInstruction,
  kChannelMsg,
  kGameDebugInfo,
  kDropped,  // without a trace
  kUnknown,  // traced as unknown, then dropped
};

struct StatusRoute {
  StatusHandler handler = StatusHandler::kUnknown;
  // The status the session hears, if any. A runtime error (34) is passed
  // on only before the first frame and outside a reconnection.
  std::optional<int32_t> passedOn;
};

StatusRoute RouteOfStatus(int32_t status);
// Statistics (35) and the debug traffic (1000 to 2000) are not traced.
bool IsStatusTraced(int32_t status);

// Percent-encodes the fourteen characters ` # % ^ { } " [ ] | \ < > and
// space; everything else stays (so "%20" becomes "%2520").
std::string PercentEncodeWebAddress(const std::string& url);

// Cursor images are bounded: a status cannot make the program decode or
// keep an image of any size.
inline constexpr size_t kMaxCursorImageBytes = 1u << 20;
inline constexpr int kMaxCursorImageSide = 512;

// Base64 with no line breaks or other characters outside the alphabet;
// none when the text is not that.
std::optional<std::vector<uint8_t>> DecodeBase64Strict(const std::string& text);

struct CursorImageEntry {
  Value hx;
  Value hy;
  std::vector<uint8_t> data;
};
// The checks of a new cursor image (status 103): the entry to store under
// "index", or the error line.
std::variant<CursorImageEntry, std::string> CheckCursorImageData(const Dictionary& context);
// The checks of a stored entry (status 104); the error line, or none.
std::optional<std::string> CheckCursorImageEntry(const Dictionary& entry);

struct PlayTimeInstruction {
  int64_t type = 0;  // 1: alert, 2: alert then quit, 3: open the address
  std::optional<std::string> message;
  std::string userId, gameId, token, ruleName, traceId;
  std::optional<std::string> url;
};
// The instruction of a play-time status (211) to carry out; none when its
// code is not 0, its type unknown, or one of user id, token, rule name,
// trace id and game id is missing.
std::optional<PlayTimeInstruction> PlayTimeRule(const Dictionary& context, const std::optional<std::string>& userId,
                                                const std::optional<std::string>& token, const Dictionary& gameInfo);

// The context keys of the debug information and the cache keys they go to,
// in order.
const std::vector<std::pair<const char*, const char*>>& DebugInfoCacheKeys();

}  // namespace crgame
