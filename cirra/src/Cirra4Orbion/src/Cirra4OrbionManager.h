#pragma once

// Runs the cloud-gaming plug-in program from start to end: starts the crash
// reporter, the streaming library and the cloud-gaming SDK; pumps the
// library's events every 50 ms on the main thread; answers the client's
// launch request with a ticket, a sign-in and (when needed) the game-id
// exchange; announces the game to the plug-ins; relays channel messages
// both ways; and ends the process on every failure and end condition.
//
// Threads: initialize, the streaming library's callbacks, the event
// center's listeners and every queued block run on the main thread. The
// SDK calls its listeners on its own thread; they only store values (under
// the manager's lock), call the SDK, post events or queue work onto the
// main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CREventCenter.h"
#include "CRPacedCall.h"
#include "CirraSDKInterface.h"
#include "GsEventDelegate.h"
#include "kravik/krv_config.h"

class CRCorePlatform;
namespace cirra4orbion {
class PumpTimer;
}

class Cirra4OrbionManager final : public CGInitResultListener,
                                  public CGAuthorizedResultListener,
                                  public CGGameIdExchangeListener,
                                  public GsEventDelegate,
                                  public kravik::KravikDelegate,
                                  public std::enable_shared_from_this<Cirra4OrbionManager> {
 public:
  // Created once, with its event-center subscriptions; kept for the process.
  static std::shared_ptr<Cirra4OrbionManager> sharedInstance();
  ~Cirra4OrbionManager() override;

  // Main thread. False when the streaming library cannot start.
  bool initialize();
  // Main thread. Stops the plug-ins, the pump, the streaming library and
  // the SDK, in this order.
  void uninitialize();

  void setupCrashReporter();
  // Announces the game to the plug-ins (once they run); false without a
  // launch parameter or a cloud game id.
  bool launchGame();
  void dispatchGsMsg2StreamHost(orbion_platform::plist::Value::Data data, int32_t size);
  // Reports the quitting, shuts down and ends the program (status 0), on
  // the main thread after what was queued there before (the channel
  // messages a pump relayed ahead of it); any thread may ask, only the
  // first request runs, and no pump runs after it.
  void quitGame();

  // CGInitResultListener
  void onInitSuccess() override;
  void onInitError(int32_t module, int32_t errorCode, int32_t subCode) override;
  // CGAuthorizedResultListener
  void onAuthSuccess(const std::string& openId, const std::string& userId, const std::string& session,
                     const std::string& token, int32_t type) override;
  void onAuthError(int32_t module, int32_t errorCode, int32_t subCode) override;
  // CGGameIdExchangeListener
  void onExchangeSuccess(int32_t gameId, const std::string& gameName, int32_t gameType) override;
  void onError(int32_t module, int32_t errorCode, int32_t subCode) override;
  // GsEventDelegate
  // Carried out in turn: see launchRequested.
  void onRecvLaunchStreamHostEvent(bool success, uint64_t gameId, const std::string& gameName,
                                   const std::string& launchParam, const std::string& openId,
                                   const std::string& cloudGameId) override;
  void onRecvGameLaunchRetEvent(bool success, uint64_t gameId) override;
  void onRecvGameStopRetEvent(bool success, uint64_t gameId) override;
  void onRecvJwtRetEvent(bool success, const std::string& ticket, uint32_t expiredTime, uint32_t validPeriod) override;
  void onRecvCmd2StreamHostEvent(const char* data, int32_t size) override;
  void onStreamHostInited() override;
  void onRecvExitReq() override;
  void onSystemStateChanged(int32_t state) override;
  // Event-center listeners.
  void onChannelMessage(const CREvent& event);
  void onFirstFrameComming(const CREvent& event);
  void onGameFinished(const CREvent& event);

  // The platform game id as the exchange takes it: decimal text read as a
  // signed 64-bit integer, values above its range as its largest value
  // (nothing readable: 0).
  static int64_t ExchangeGameId(const std::string& vireo_game_id);
  // The "size" entry of a channel message (a number or decimal text) as a
  // signed 32-bit integer; absent when there is none or it does not fit.
  static std::optional<int32_t> ChannelMessageSize(const orbion_platform::plist::Value::Dictionary& context);

 private:
  Cirra4OrbionManager() = default;
  // A launch request carried out: the ticket query that leads to the
  // sign-in and the announcement.
  void launchRequested(bool success, uint64_t gameId, const std::string& gameName, const std::string& launchParam,
                       const std::string& openId, const std::string& cloudGameId);
  void storeIds();
  void announceWhenPluginsRun(orbion_platform::plist::Value::Dictionary context);

  std::mutex mutex_;  // the fields below that the SDK's thread also reaches
  std::string _launch_cmd;
  std::string _cirra_game_id;
  std::string _vireo_game_id;
  std::optional<std::string> _vireo_game_name;
  std::string _user_id;
  std::string _open_id;

  // Main thread only.
  std::unique_ptr<CRCorePlatform> _corePlatform;
  std::unique_ptr<cirra4orbion::PumpTimer> _timer;
  // The client sends one launch request; repeated ones wait for their turn
  // (each signs in again: 1.7 KiB of log), the newest in place of one
  // already waiting.
  std::unique_ptr<CRPacedCall> launches_;
  bool plugins_running_ = false;
  std::optional<orbion_platform::plist::Value::Dictionary> pending_announcement_;
  bool quitting_ = false;
  bool uninitialized_ = false;
  // Set by the first quitGame, from any thread: the pump stops there.
  std::atomic<bool> quit_asked_{false};
};
