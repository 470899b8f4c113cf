#pragma once

// The interface of the outside cloud-gaming SDK, as this system's programs
// use it. One object per process, owned by CirraSdkManager; results come
// back through the listener objects below, called on the SDK's own threads
// (receivers move user-interface work to the main thread themselves).
//
// Each request gets exactly one result callback. The SDK keeps a listener
// alive until its callback has returned, so a caller may hand over its only
// reference.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plist_value.h"

class CGInitResultListener {
 public:
  virtual ~CGInitResultListener() = default;
  virtual void onInitSuccess() = 0;
  virtual void onInitError(int32_t module, int32_t errorCode, int32_t subCode) = 0;
};

class CGAuthorizedResultListener {
 public:
  virtual ~CGAuthorizedResultListener() = default;
  virtual void onAuthSuccess(const std::string& openId, const std::string& userId, const std::string& session,
                             const std::string& token, int32_t type) = 0;
  virtual void onAuthError(int32_t module, int32_t errorCode, int32_t subCode) = 0;
};

class CGGameIdExchangeListener {
 public:
  virtual ~CGGameIdExchangeListener() = default;
  virtual void onExchangeSuccess(int32_t gameId, const std::string& gameName, int32_t gameType) = 0;
  virtual void onError(int32_t module, int32_t errorCode, int32_t subCode) = 0;
};

class CGGameStatusResultListener {
 public:
  virtual ~CGGameStatusResultListener() = default;
  virtual void onGameStatus(int32_t status, const orbion_platform::plist::Value::Dictionary& context) = 0;
};

// Where the SDK paints the game's video. onVideoFrame is called on the
// SDK's render thread with one whole frame: `rgba` holds `height` rows of
// `stride` bytes, each pixel four bytes in the order red, green, blue,
// alpha. The bytes are valid only during the call: a sink that paints
// later copies them. A sink must not wait in onVideoFrame for a thread that
// may be detaching it (detaching waits for a running call to return).
class CGVideoFrameSink {
 public:
  virtual ~CGVideoFrameSink() = default;
  virtual void onVideoFrame(int32_t width, int32_t height, int32_t stride, const uint8_t* rgba) = 0;
};

// Status numbers the window program acts on (contexts are dictionaries;
// "code" 0 means success, "subCode" refines a failure, "instanceId" names
// the remote game instance).
namespace cg_game_status {
inline constexpr int32_t kStartFailed = 4;
inline constexpr int32_t kSpeedTestStarted = 11;
inline constexpr int32_t kSpeedTestProgress = 12;
inline constexpr int32_t kBandwidthTestNeeded = 13;
inline constexpr int32_t kBandwidthTestStarted = 15;
inline constexpr int32_t kBandwidthTestProgress = 16;
inline constexpr int32_t kSpeedTestResult = 17;  // "result": array of {"zoneId", ...}
inline constexpr int32_t kGameReady = 21;
inline constexpr int32_t kWaitingForFirstVideoFrame = 31;
inline constexpr int32_t kFirstVideoFrame = 32;
inline constexpr int32_t kGameStartFailed = 33;
inline constexpr int32_t kGameRuntimeError = 34;  // "errorCode", "subCode", "errorModule"
inline constexpr int32_t kGameStatistic = 35;     // "rtt", "bitrate", "capture", "encode", ..., "fps"
inline constexpr int32_t kGameQuit = 36;
inline constexpr int32_t kReconnecting = 41;
inline constexpr int32_t kReconnected = 42;
inline constexpr int32_t kChannelMessage = 215;
inline constexpr int32_t kDebugInfo = 1001;
// The sub-code of a start refused because the sign-in has expired.
inline constexpr int32_t kExpiredLoginSubCode = 22001;
}  // namespace cg_game_status

// Posted by the SDK (on its own thread) on game-controller input.
inline constexpr const char* kGameControllerValueChangeNotification = "GAME_CONTROLLER_VALUE_CHANGE";

// Posted only by the SDK stand-in, from reportLog, when its scenario asks.
inline constexpr const char* kStandinReportLogNotification = "CIRRASDK_STANDIN_REPORT_LOG";

// The SDK's process-wide notifications. Observers are called on the
// posting thread; removeObserver waits for a call of that observer that is
// running on another thread, so its captures may be freed afterwards.
class CirraSDKNotifications {
 public:
  using Token = uint64_t;
  static Token addObserver(const std::string& name, std::function<void()> callback);
  static void removeObserver(Token token);
};

class CirraSDKInterface {
 public:
  using Dictionary = orbion_platform::plist::Value::Dictionary;

  // Creates the SDK object and starts its initialisation; the outcome
  // reaches `listener` (onInitSuccess or onInitError). envType: 0 or 1.
  static std::shared_ptr<CirraSDKInterface> initWithListener(std::shared_ptr<CGInitResultListener> listener,
                                                             int32_t envType,
                                                             const std::optional<std::string>& userId,
                                                             const std::optional<std::string>& openId);
  ~CirraSDKInterface();
  CirraSDKInterface(const CirraSDKInterface&) = delete;
  CirraSDKInterface& operator=(const CirraSDKInterface&) = delete;

  // 0 none, 1 cellular, 2 wired, 3 Wi-Fi, 4 other, 9 loopback.
  void setNetworkInterfaceType(int64_t type);
  void enableBuiltinGamepadManager(bool enable);
  void reportLog(int32_t level, const std::string& file, const std::string& function, int32_t line,
                 const std::string& content);
  // Ends the SDK's work; requests after it fail through their listener.
  void uninit();
  // The update information of the installed version, or absent.
  std::optional<Dictionary> getUpdateInformation();

  // Sign-in with the platform's ticket for a platform game id.
  void loginAuthByJWT(const std::string& jwt, const std::string& vireoGameId,
                      std::shared_ptr<CGAuthorizedResultListener> listener);
  // The cloud game id of a platform game id (spelling as the SDK has it).
  void reqeustExchangeGameId(int64_t gameId, const std::string& sessionKey,
                             std::shared_ptr<CGGameIdExchangeListener> listener);

  // ---- The game (the window program). ----
  //
  // Statuses reach the listener of the call that caused them, on the SDK's
  // thread, in order. Once stopGame or uninit has returned, no status and no
  // frame is delivered any more (a call running on another thread is waited
  // for; one made from inside a callback returns at once). The SDK keeps a
  // status listener alive until the game is stopped.

  // Starts the game of `gameID` with the stored token (absent texts count as
  // empty). The start statuses follow at once; a refused start is status 4.
  void startGameWithToken(const std::optional<std::string>& userId, int64_t gameID,
                          const std::optional<std::string>& openId, const std::string& sessionKey,
                          const std::optional<std::string>& cirraToken, int32_t vipFlags,
                          const std::string& launchParam, const std::optional<std::string>& cmdLine,
                          const std::string& zoneId, std::shared_ptr<CGGameStatusResultListener> listener);
  // Starts again with the token of the last startGameWithToken.
  void startGame(const std::optional<std::string>& userId, int64_t gameID, const std::optional<std::string>& cmdLine,
                 const std::string& zoneId, std::shared_ptr<CGGameStatusResultListener> listener);
  // Plays the started game: video goes to `videoView` (null: no video until
  // setVideoFrameSink names a sink), the play statuses (first frame,
  // statistics every second, ...) to `listener`. Without a started game the
  // listener gets status 33.
  void playGame(CGVideoFrameSink* videoView, std::shared_ptr<CGGameStatusResultListener> listener);
  // Replaces the video sink; null detaches it. Returns after a frame being
  // delivered to the previous sink on another thread has been delivered, so
  // the previous sink may be destroyed afterwards.
  void setVideoFrameSink(CGVideoFrameSink* sink);
  void scheduleGame(std::shared_ptr<CGGameStatusResultListener> listener);
  void doBandwidthTest(std::shared_ptr<CGGameStatusResultListener> listener);
  void stopGame();
  void suspendGame();
  void resumeGame();
  // Sends `len` bytes of `data` on a channel to the game's host. A negative
  // length or a null buffer with a length is refused (nothing is sent).
  void sendChannelData(int32_t channel, const uint8_t* data, int32_t len);
  // Reports that a play-time rule's instruction has been carried out.
  void reportExecute(const std::string& userId, const std::string& gameId, const std::string& cirraToken,
                     const std::string& ruleName, const std::string& traceId);
  // The per-game tips: {"version": n, "<game id>": {"<language>": text}}, or absent.
  std::optional<Dictionary> getGameTipsConfig();

  // Video settings. Values that are not positive are ignored.
  void setConfigResolution(int32_t width, int32_t height);
  void setConfigFps(int32_t fps);
  void setEnableGameAdaptive(bool enable);
  void sendSwitchGameVideo(int32_t width, int32_t height, int32_t fps);
  // The size of the view the video is shown in (points).
  void updateRenderTargetSize(double width, double height);

  // Input. button: 1 left, 2 right, 3 other; coordinates are the game's.
  void sendCirraMouseKeyEvent(int32_t button, bool isPress, float xValue, float yValue);
  void sendCirraMouseMoveEvent(float x, float yValue, float xDelta, float yDelta);
  void sendCirraMouseWheelEvent(float delta);
  // location: 0 standard, 1 left, 2 right, 3 numeric keypad; toggle: the
  // event's modifier flags.
  void sendCirraKeyboardKeyEvent(uint32_t keyCode, int32_t location, bool isPress, uint64_t toggle);
  void sendCirraInputTextMessage(const std::string& text);

  // The SDK bundle's version ("CFBundleVersion").
  static std::string bundleVersion();

  struct Pimpl;

 private:
  explicit CirraSDKInterface(std::shared_ptr<Pimpl> pimpl);
  std::shared_ptr<Pimpl> pimpl_;
};
