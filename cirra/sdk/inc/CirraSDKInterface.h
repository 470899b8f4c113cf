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

  // The SDK bundle's version ("CFBundleVersion").
  static std::string bundleVersion();

  struct Pimpl;

 private:
  explicit CirraSDKInterface(std::shared_ptr<Pimpl> pimpl);
  std::shared_ptr<Pimpl> pimpl_;
};
