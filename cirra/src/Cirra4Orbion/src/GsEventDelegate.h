#pragma once

// What the streaming library reports, converted to plain values, for the
// delegates of StreamcoreManager. Called on the thread that pumps the
// library's events (the main thread in the plug-in program).

#include <cstdint>
#include <string>

class GsEventDelegate {
 public:
  virtual ~GsEventDelegate() = default;
  // 11001: the client asks for a game to be launched through the stream host.
  virtual void onRecvLaunchStreamHostEvent(bool success, uint64_t gameId, const std::string& gameName,
                                           const std::string& launchParam, const std::string& openId,
                                           const std::string& cloudGameId) = 0;
  // 11002 / 11003: the results of the game launch and stop.
  virtual void onRecvGameLaunchRetEvent(bool success, uint64_t gameId) = 0;
  virtual void onRecvGameStopRetEvent(bool success, uint64_t gameId) = 0;
  // 10001: the ticket query's result.
  virtual void onRecvJwtRetEvent(bool success, const std::string& ticket, uint32_t expiredTime,
                                 uint32_t validPeriod) = 0;
  // 12000: command bytes from the stream host (valid only during the call).
  virtual void onRecvCmd2StreamHostEvent(const char* data, int32_t size) = 0;
  // 12001, 12002, 2.
  virtual void onStreamHostInited() = 0;
  virtual void onRecvExitReq() = 0;
  virtual void onSystemStateChanged(int32_t state) = 0;
};
