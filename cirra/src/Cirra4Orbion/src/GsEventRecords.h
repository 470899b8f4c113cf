#pragma once

// Reading the streaming library's event records at their byte offsets
// (vireo_gs.h). Pure functions: a record in, plain values out.

#include <cstdint>
#include <optional>
#include <string>

namespace cirra4orbion {

struct LaunchStreamHostEvent {
  bool success = false;
  uint64_t gameId = 0;
  std::string launchParam;
  std::string openId;
  std::string cloudGameId;
  std::string gameName;
};

struct GameResultEvent {
  bool success = false;
  uint64_t gameId = 0;
};

struct JwtEvent {
  bool success = false;
  std::string ticket;
  uint32_t expiredTime = 0;
  uint32_t validPeriod = 0;
};

struct CmdEvent {
  const char* data = nullptr;
  int32_t size = 0;           // the size field
  uint64_t bytesPresent = 0;  // the byte string's own size
};

LaunchStreamHostEvent ReadLaunchStreamHostEvent(const void* record);
GameResultEvent ReadGameResultEvent(const void* record);
JwtEvent ReadJwtEvent(const void* record);
CmdEvent ReadCmdEvent(const void* record);
int32_t ReadSystemState(const void* record);

// Whether a channel message of `size` may be taken from `present` bytes:
// 1 to `present` bytes. Empty messages are dropped quietly, the others
// (negative, or more than there is) are errors of the sender.
enum class ChannelSize { kUsable, kEmpty, kOutOfRange };
ChannelSize CheckChannelSize(int64_t size, uint64_t present);

}  // namespace cirra4orbion
